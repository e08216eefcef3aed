/*
 * Builds the diagnostic lines of the recorder topic. A failed login becomes one text that names
 * the recorder's address and the settings to check for its cause. A successful login clears the
 * topic, and a DeviceType outside the families gets a line of its own.
 */
#include "agent/device/DeviceDiagnostics.h"

#include "platform/CodePage.h"
#include "platform/Diagnostics.h"

namespace kestrel {
namespace {

constexpr const char* kTopic = "recorder";

}  // namespace

void DeviceDiagnostics::LoginFailed(const char* family, const std::string& ip, int port,
                                    const std::string& user, LoginFailure cause, int code) {
    // The ip and user settings arrive in the ANSI code page, so both are converted and the whole
    // text is UTF-8.
    const std::string recorder =
        "recorder " + CodePage::AnsiToUtf8(ip) + ":" + std::to_string(port);
    std::string text;
    switch (cause) {
        case LoginFailure::kCredentials:
            text = recorder + " refused user \"" + CodePage::AnsiToUtf8(user) +
                   "\": wrong recorder user or password (DeviceUser, DevicePwd)";
            break;
        case LoginFailure::kFamily:
            text = recorder + " is not of family DeviceType=" + family +
                   ": wrong recorder family (DeviceType)";
            break;
        case LoginFailure::kUnreachable:
            text = recorder +
                   " unreachable: no connection or no answer (DeviceIp, DevicePort, the network, "
                   "the recorder's power)";
            break;
        case LoginFailure::kOther:
            // Only this cause puts the library's code in the text, so two different refusal codes
            // give two different lines.
            text = recorder + " refused the login of DeviceType=" + family + " with code " +
                   std::to_string(code);
            break;
    }
    Diagnostics::SayChanged(kTopic, text);
}

void DeviceDiagnostics::LoginSucceeded() {
    // Clearing the topic ends the once-per-cause silence, so the next failure is said again.
    Diagnostics::Clear(kTopic);
}

void DeviceDiagnostics::NoFamily(int deviceType) {
    Diagnostics::SayChanged(kTopic, "DeviceType=" + std::to_string(deviceType) +
                                        " names no recorder family (1 海康, 2 大华, 3 天地伟业, "
                                        "4 Norvel): no capture or clip is possible");
}

}  // namespace kestrel
