#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/config/DeviceSettings.h"
#include "agent/device/DeviceClock.h"

namespace kestrel {

// The calls the agent makes into NVSSDK (family 3), with the library's failure values turned into
// plain failure. Logons and stream connections finish later, as window message 5681 to the
// window given to SetMessageWindow. Stateless; any thread may call.
class Nvs {
  public:
    // The family as the diagnostic lines name it.
    static constexpr const char* kFamilyName = "3 (天地伟业, NVSSDK)";
    static constexpr uint32_t kNotifyMessage = 5681;
    // Notification codes (low 16 bits of the message's first parameter).
    static constexpr uint16_t kLogonDone = 7;
    static constexpr uint16_t kRecvReady = 8;
    static constexpr uint16_t kDownloadDone = 19;
    static constexpr uint16_t kDownloadEnded = 29;  // the same meaning as 19

    // What NetClient_StartRecv answered.
    enum class RecvStart { kFailed, kConnecting, kConnected };
    struct Recv {
        RecvStart state = RecvStart::kFailed;
        int32_t connectionId = 0;  // set unless kFailed
    };

    // NetClient_SetMSGHandle(5681, window, 0, 0). window is a window id of platform/WinMsg.h.
    static void SetMessageWindow(uint32_t window);
    static void Startup();
    static void Cleanup();

    // NetClient_Logon with an empty proxy and product id, DeviceIp, DeviceUser, DevicePwd and
    // DevicePort. The logon id (>= 0) means the logon has started, not that it succeeded.
    static std::optional<int32_t> Logon(const DeviceSettings& settings);
    static void Logoff(int32_t logonId);

    // The device clock from the exact local time. True = set.
    static bool SetTime(int32_t logonId, const DeviceTime& time);

    // Opens the receive connection of channel (counted from 0) with the fixed client block.
    static Recv StartRecv(int32_t logonId, int channel);
    // No window, empty rectangle. True = stream decoding.
    static bool StartPlay(int32_t connectionId);
    static bool CaptureBmpPic(int32_t connectionId, const std::string& bmpPath);

    // Download of [start, end] of channel (counted from 0) into path; offset 0, no rate limit,
    // file kind 8. The transfer id, whose end arrives as code 19 or 29.
    static std::optional<int32_t> DownloadByTimeSpan(int32_t logonId, const std::string& path,
                                                     int channel, const DeviceTime& start,
                                                     const DeviceTime& end);
    static void StopDownload(int32_t transferId);
};

}  // namespace kestrel
