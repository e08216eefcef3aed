#pragma once

#include <string>

#include "agent/config/DeviceSettings.h"

namespace kestrel {

// Reading and writing the settings keys of the agent's profile file (section General).
class SettingsFile {
public:
    // All eight settings with their defaults; a protected DevicePwd is opened, a plain one taken
    // as it is.
    static DeviceSettings Load(const std::string& iniPath);
    // Writes the eight keys in their fixed order: ServerAddr, DeviceId, DeviceType, DeviceIp,
    // DevicePort, DeviceUser, DevicePwd (protected), ChannelNo. Write failures are not reported.
    static void Save(const std::string& iniPath, const DeviceSettings& settings);

    // Update/"Kestrel.exe" = the agent's version and General/ShowUpdateTip = "0".
    static void StampVersion(const std::string& iniPath);
    static int ReadShowWindow(const std::string& iniPath);
    // SpoolMaxFiles and SpoolMaxMB; a missing key or a value below 1 gives the default.
    static int ReadSpoolMaxFiles(const std::string& iniPath);
    static int ReadSpoolMaxMB(const std::string& iniPath);
};

}  // namespace kestrel
