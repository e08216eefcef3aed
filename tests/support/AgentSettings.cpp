#include "tests/support/AgentSettings.h"

#include <strings.h>

#include <fstream>
#include <sstream>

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
        if (!replaced) lines.emplace_back(name, value);
    }
    std::string text = "[General]\n";
    for (const auto& [name, value] : lines) text += name + "=" + value + "\n";
    TempDir::Write(iniPath, text);
}

bool LoopbackOnlyNetwork() {
    // /proc/self/net/dev lists the interfaces of this process's own network namespace (unlike
    // /sys/class/net, which shows the namespace sysfs was mounted in). Two header lines, then one
    // line per interface: "  name: counters...".
    std::ifstream dev("/proc/self/net/dev");
    if (!dev) return false;
    std::string line;
    int interfaces = 0;
    for (int number = 0; std::getline(dev, line); ++number) {
        if (number < 2) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string interface;
        name >> interface;
        if (interface != "lo") return false;
        ++interfaces;
    }
    return interfaces == 1;
}

}  // namespace kestrel::test
