#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/config/DeviceSettings.h"
#include "agent/device/DeviceClock.h"

namespace kestrel {

// The calls the agent makes into HCNetSDK (family 1), with the library's failure values (-1 for
// ids and handles, 0 for the rest) turned into plain failure. Stateless; any thread may call.
class HcNet {
  public:
    // The family as the diagnostic lines name it.
    static constexpr const char* kFamilyName = "1 (海康, HCNetSDK)";
    struct Login {
        int32_t userId = -1;
        std::string serial;  // the serial-number text at the start of the information block
    };

    static void Init();
    static void Cleanup();

    // NET_DVR_Login_V30 with DeviceIp, DevicePort (as 16-bit value), DeviceUser, DevicePwd and a
    // zeroed 80-byte information block.
    static std::optional<Login> LoginV30(const DeviceSettings& settings);
    // The agent ends a capture's login with the first and a clip's (and shutdown's) with the
    // second.
    static void LogoutV30(int32_t userId);
    static void Logout(int32_t userId);

    // NET_DVR_SetDVRConfig, command 119, channel 0, the 24-byte time block. True = clock set.
    static bool SetDeviceTime(int32_t userId, const DeviceTime& time);

    // Live view of channel (counted from 1) into playWindow, no callback, not blocking.
    static std::optional<int32_t> RealPlay(int32_t userId, int channel, uint32_t playWindow);
    static bool CapturePicture(int32_t realHandle, const std::string& bmpPath);
    static uint32_t LastError();

    // Prepares the download of [start, stop] of channel (from 1) into path.
    static std::optional<int32_t> GetFileByTime(int32_t userId, const std::string& path,
                                                int channel, const DeviceTime& start,
                                                const DeviceTime& stop);
    static bool StartTransfer(int32_t fileHandle);
    // Progress in percent (100 or more = finished); none when the query failed.
    static std::optional<uint32_t> TransferProgress(int32_t fileHandle);
    static void StopGetFile(int32_t fileHandle);
};

}  // namespace kestrel
