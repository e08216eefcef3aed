#pragma once

#include <string>
#include <vector>

#include "agent/config/DeviceSettings.h"

namespace kestrel {

// The lines the agent says on standard error when it starts (platform/Diagnostics): who runs,
// from where, with which settings. Every part of the start-up that has something worth knowing
// adds its line before the banner is printed; the password is never among them.
class StartBanner {
  public:
    // One line of UTF-8 text.
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    // Says every line added so far, in order, and forgets them.
    void Print();

    // The settings line: the live settings with ShowWindow, DevicePwd left out (said only to be
    // set or empty). Texts of the settings are in the ANSI code page.
    static std::string SettingsLine(const DeviceSettings& settings, int showWindow);

  private:
    std::vector<std::string> lines_;
};

}  // namespace kestrel
