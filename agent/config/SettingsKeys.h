#pragma once

#include "agent/Version.h"
#include "agent/config/BuiltInAddresses.h"

namespace kestrel::keys {

// Every key of the agent's profile file, with its section and the default a read uses.
inline constexpr const char* kGeneral = "General";
inline constexpr const char* kUpdate = "Update";

inline constexpr const char* kServerAddr = "ServerAddr";
inline constexpr const char* kDeviceId = "DeviceId";
inline constexpr const char* kDeviceType = "DeviceType";
inline constexpr const char* kDeviceIp = "DeviceIp";
inline constexpr const char* kDevicePort = "DevicePort";
inline constexpr const char* kDeviceUser = "DeviceUser";
inline constexpr const char* kDevicePwd = "DevicePwd";
inline constexpr const char* kChannelNo = "ChannelNo";
inline constexpr const char* kShowWindow = "ShowWindow";
inline constexpr const char* kShowUpdateTip = "ShowUpdateTip";
// Bounds of the spool of failed uploads, read at start.
inline constexpr const char* kSpoolMaxFiles = "SpoolMaxFiles";
inline constexpr const char* kSpoolMaxMB = "SpoolMaxMB";
// The site's ANSI code page ("GBK"); read once at start. Missing: the locale's code page.
inline constexpr const char* kCodePage = "CodePage";
// Section Update holds the agent's version under the executable's file name.
inline constexpr const char* kAgentVersionKey = "Kestrel.exe";

// Defaults when a key is missing. The two addresses, kDefaultServerAddr and kDefaultDeviceIp,
// are chosen when the agent is built (BuiltInAddresses.h).
inline constexpr const char* kDefaultDeviceId = "0";
inline constexpr int kDefaultDeviceType = 1;
inline constexpr int kDefaultDevicePort = 8000;
inline constexpr const char* kDefaultDeviceUser = "admin";
// The recorder's factory password, used until the site stores its own.
inline constexpr const char* kDefaultDevicePwd = "80613";
inline constexpr int kDefaultChannelNo = 1;
inline constexpr int kDefaultShowWindow = 1;
// About a day of swipes on a busy site: 5000 uploads, at most 1024 MiB (a 1920x1080 picture's
// upload is about 0.5 MiB).
inline constexpr int kDefaultSpoolMaxFiles = 5000;
inline constexpr int kDefaultSpoolMaxMB = 1024;

// The agent's own version, recorded at every start and sent to the version check.
inline constexpr const char* kAgentVersion = kVersion;

}  // namespace kestrel::keys
