#pragma once

#include "agent/Version.h"
#include "agent/config/BuiltInAddresses.h"

namespace kestrel::keys {

// Every key of the agent's profile file, in one table: its section, its name, what it holds and
// the default a read gives when it is missing. The agent's settings, its form, the heartbeat,
// the version check, the hand-off and the updater all read and write through these entries
// (ProfileKeys.h), so a key's name or default is written once.

inline constexpr const char* kGeneral = "General";
inline constexpr const char* kUpdate = "Update";

enum class KeyKind {
    kText,    // bytes in the ANSI code page, as they stand
    kNumber,  // decimal integer text
    kSecret,  // a password, stored sealed (Secrets); a plain value written by hand still reads
};

struct ProfileKey {
    const char* section;
    const char* name;
    KeyKind kind;
    const char* defaultText;  // kText, kSecret
    int defaultNumber;        // kNumber
};

// The two addresses are chosen when the agent is built (BuiltInAddresses.h).
inline constexpr ProfileKey kServerAddr{kGeneral, "ServerAddr", KeyKind::kText, kDefaultServerAddr,
                                        0};
inline constexpr ProfileKey kDeviceId{kGeneral, "DeviceId", KeyKind::kText, "0", 0};
inline constexpr ProfileKey kDeviceType{kGeneral, "DeviceType", KeyKind::kNumber, "", 1};
inline constexpr ProfileKey kDeviceIp{kGeneral, "DeviceIp", KeyKind::kText, kDefaultDeviceIp, 0};
inline constexpr ProfileKey kDevicePort{kGeneral, "DevicePort", KeyKind::kNumber, "", 8000};
inline constexpr ProfileKey kDeviceUser{kGeneral, "DeviceUser", KeyKind::kText, "admin", 0};
// The recorder's factory password, used until the site stores its own.
inline constexpr ProfileKey kDevicePwd{kGeneral, "DevicePwd", KeyKind::kSecret, "80613", 0};
inline constexpr ProfileKey kChannelNo{kGeneral, "ChannelNo", KeyKind::kNumber, "", 1};
// 1: the next start shows the main window and registers autostart again.
inline constexpr ProfileKey kShowWindow{kGeneral, "ShowWindow", KeyKind::kNumber, "", 1};
// Exactly "1": the hand-off mark the updater looks for; every start of the agent writes "0".
inline constexpr ProfileKey kShowUpdateTip{kGeneral, "ShowUpdateTip", KeyKind::kText, "", 0};
// Bounds of the spool of failed uploads, read at start: about a day of swipes on a busy site,
// 5000 uploads, at most 1024 MiB (a 1920x1080 picture's upload is about 0.5 MiB).
inline constexpr ProfileKey kSpoolMaxFiles{kGeneral, "SpoolMaxFiles", KeyKind::kNumber, "", 5000};
inline constexpr ProfileKey kSpoolMaxMB{kGeneral, "SpoolMaxMB", KeyKind::kNumber, "", 1024};
// The site's ANSI code page ("GBK"); read once at start. Missing: the locale's code page.
inline constexpr ProfileKey kCodePage{kGeneral, "CodePage", KeyKind::kText, "", 0};
// The agent's version, recorded at every start under the executable's file name.
inline constexpr ProfileKey kAgentVersionStamp{kUpdate, "Kestrel.exe", KeyKind::kText, "", 0};

inline constexpr const ProfileKey* kAllKeys[] = {
    &kServerAddr,    &kDeviceId,   &kDeviceType, &kDeviceIp,          &kDevicePort,
    &kDeviceUser,    &kDevicePwd,  &kChannelNo,  &kShowWindow,        &kShowUpdateTip,
    &kSpoolMaxFiles, &kSpoolMaxMB, &kCodePage,   &kAgentVersionStamp,
};

// The folders beside the agent that hold the site's own data: the daily log and the upload spool.
inline constexpr const char* kLogFolder = "log";
inline constexpr const char* kSpoolFolder = "spool";

// The agent's own version, recorded at every start and sent to the version check.
inline constexpr const char* kAgentVersion = kVersion;

}  // namespace kestrel::keys
