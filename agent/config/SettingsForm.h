#pragma once

#include <string>

#include "agent/config/DeviceSettings.h"

namespace kestrel {

// What the settings form holds when "保存配置" is pressed, as the user typed it (ANSI bytes).
struct SettingsFormValues {
    std::string serverAddr;    // edit 1006
    std::string deviceId;      // edit 1003
    int deviceTypeIndex = -1;  // list 1011; -1 when nothing is selected
    std::string deviceIp;      // edit 1004
    std::string devicePort;    // edit 1005
    std::string deviceUser;    // edit 1007
    std::string devicePwd;     // edit 1008
    std::string channelNo;     // edit 1009
};

// Result codes of the form check; each but kValid has its message.
enum SettingsCheck {
    kValid = 0,
    kBadServerAddr = 1,
    kBadDeviceId = 2,
    kBadDeviceAddress = 3,
    kBadCredentials = 4,
    kBadChannel = 5,
};

// Checks the form field by field in its fixed order and stops at the first failure. Text fields
// replace their value in `live` as soon as they are read, before their check; DeviceType is set
// from the selection (none gives 0); DevicePort and ChannelNo are stored only when they pass.
// REQUIRES: the caller holds settingsLock over `live`.
int ValidateSettingsForm(const SettingsFormValues& form, DeviceSettings& live);

// The message box text of a result code (UTF-8), "" for kValid or an unknown code.
const char* SettingsCheckMessage(int code);
// Caption of those message boxes.
inline constexpr const char* kSettingsCheckCaption = "设备抓图设置";
// Log line and box text when a save could not seal the password (UTF-8).
inline constexpr const char* kPasswordNotSealedMessage =
    "设备密码无法加密保存,配置文件中的密码未更新!";

// A dotted IPv4 address as "%d.%d.%d.%d %c" would take it: exactly four numbers, nothing but
// blanks after them, the first 1..255 and the others 0..255. nullptr is false.
bool IsIPv4Address(const char* text);

// The decimal prefix of a text as atoi reads it (blanks and a sign first; no digits give 0).
int LeadingInteger(const std::string& text);

}  // namespace kestrel
