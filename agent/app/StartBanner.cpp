/*
 * Says the collected start-up lines once and then empties the list, and builds the settings line
 * from the live settings, converting each text setting from the ANSI code page to UTF-8.
 */
#include "agent/app/StartBanner.h"

#include "platform/CodePage.h"
#include "platform/Diagnostics.h"

namespace kestrel {

void StartBanner::Print() {
    for (const std::string& line : lines_) Diagnostics::Say(line);
    lines_.clear();
}

std::string StartBanner::SettingsLine(const DeviceSettings& s, int showWindow) {
    auto text = [](const std::string& ansi) { return CodePage::AnsiToUtf8(ansi); };
    return "settings: ServerAddr=" + text(s.ServerAddr) + " DeviceId=" + text(s.DeviceId) +
           " DeviceType=" + std::to_string(s.DeviceType) + " DeviceIp=" + text(s.DeviceIp) +
           " DevicePort=" + std::to_string(s.DevicePort) + " DeviceUser=" + text(s.DeviceUser) +
           " DevicePwd=" + (s.DevicePwd.empty() ? "(empty)" : "(set)") +
           " ChannelNo=" + std::to_string(s.ChannelNo) +
           " ShowWindow=" + std::to_string(showWindow);
}

}  // namespace kestrel
