#pragma once

#include <string>

namespace kestrel {

// The live settings of the agent, named after their keys in section General. Texts are bytes in
// the ANSI code page; DevicePwd is clear text in memory only.
struct DeviceSettings {
    std::string ServerAddr;
    std::string DeviceId;
    int DeviceType = 1;
    std::string DeviceIp;
    int DevicePort = 8000;
    std::string DeviceUser;
    std::string DevicePwd;
    int ChannelNo = 1;
};

}  // namespace kestrel
