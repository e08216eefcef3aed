/*
 * Writes a test agent's settings file with section General holding the three loopback keys first.
 * Keys given by the caller replace those of the same name, ignoring case, or are appended in their
 * order. The whole file is rewritten each time.
 */
#include "tests/support/AgentSettings.h"

#include <strings.h>

#include "tests/support/TempDir.h"

namespace kestrel::test {

void WriteAgentSettings(const std::string& iniPath, const GeneralKeys& keys) {
    GeneralKeys lines = {{"ServerAddr", kLoopbackServerAddr},
                         {"DeviceIp", kLoopbackDeviceIp},
                         {"DevicePort", kLoopbackDevicePort}};
    for (const auto& [name, value] : keys) {
        bool replaced = false;
        for (auto& line : lines) {
            if (strcasecmp(line.first.c_str(), name.c_str()) == 0) {
                line.second = value;
                replaced = true;
                break;
            }
        }
        // A name given twice in keys is appended once, then its second value replaces the first,
        // so the file holds one line with the last value.
        if (!replaced) lines.emplace_back(name, value);
    }
    std::string text = "[General]\n";
    for (const auto& [name, value] : lines) text += name + "=" + value + "\n";
    TempDir::Write(iniPath, text);
}

}  // namespace kestrel::test
