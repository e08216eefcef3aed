#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/config/DeviceSettings.h"
#include "agent/device/DeviceClock.h"
#include "sdk/dhnet/dhnetsdk.h"

namespace kestrel {

// The calls the agent makes into dhnetsdk (family 2, bound by ordinal; the ordinal is noted at
// each call), with the library's failure value 0 turned into plain failure. Stateless; any
// thread may call.
class DhNet {
  public:
    // The family as the diagnostic lines name it.
    static constexpr const char* kFamilyName = "2 (大华, dhnetsdk)";
    struct Login {
        int32_t loginId = 0;
        std::string serial;  // the serial-number text at the start of the information block
    };
    using ProgressCallback = DhNetDownloadPosCallback;

    static void Init();     // ordinal 1, no disconnect callback, user data 0
    static void Cleanup();  // ordinal 2; never from inside a progress callback

    // Ordinal 5 with DeviceIp, DevicePort (as 16-bit value), DeviceUser, DevicePwd, a zeroed
    // 53-byte information block and an error code set to 0 first.
    static std::optional<Login> LoginWithInfo(const DeviceSettings& settings);
    static void Logout(int32_t loginId);  // ordinal 6

    static bool SetDeviceTime(int32_t loginId, const DeviceTime& time);  // ordinal 54

    // Ordinal 11; channel counted from 0.
    static std::optional<int32_t> StartRealPlay(int32_t loginId, int channel, uint32_t playWindow);
    static bool CapturePicture(int32_t realHandle, const std::string& bmpPath);  // ordinal 21

    // Ordinal 75, record type 0; channel counted from 0. The callback may run on the library's
    // thread before this returns.
    static std::optional<int32_t> DownloadByTime(int32_t loginId, int channel,
                                                 const DeviceTime& start, const DeviceTime& end,
                                                 const std::string& path, ProgressCallback callback,
                                                 void* user);
    static void StopDownload(int32_t transferHandle);  // ordinal 33
};

}  // namespace kestrel
