#pragma once

#include "agent/device/RecorderBinding.h"

namespace kestrel {

// Family 3 (NVSSDK): the logon, the receive connection and the end of a transfer arrive as
// window message 5681 (DeviceNotificationWindow brings it to DeviceAccess::OnDeviceNotification,
// which hands it here to decode). Captures come from the stream, clips are ended by the
// notification, the clock is set on each successful logon notification with the exact time.
// The device check only starts a logon: its identity comes with the notification. Channels count
// from 0.
class NvsBinding final : public RecorderBinding {
  public:
    int Type() const override { return 3; }
    const char* Name() const override;

    // Points the library's notifications at notificationWindow, then starts it.
    void Init(uint32_t notificationWindow) override;
    void Cleanup() override;

    int LiveViewChannel(int channelNo) const override { return channelNo - 1; }
    std::optional<int> ClipChannel(int channelNo) const override { return channelNo - 1; }

    // Starts the logon: no serial; a handle >= 0 means started, not succeeded.
    std::optional<RecorderLogin> LogIn(const DeviceSettings& settings) override;
    void LogOut(int32_t handle, LogoutKind how) override;
    bool LogonCompletesLater() const override { return true; }
    std::optional<std::string> CheckDevice(const DeviceSettings& settings) override;

    bool SetClockAfterLogin(int32_t /*handle*/, std::time_t /*now*/) override { return false; }
    bool SetClockOnLogon(int32_t logonId, std::time_t now) override;

    CaptureCourse Capture() const override { return CaptureCourse::kStream; }
    bool CapturePicture(int32_t view, const std::string& bmpPath) override;
    StreamConnection StartStream(int32_t logonId, int channelNo) override;
    bool PlayStream(int32_t connectionId) override;

    std::optional<PendingKind> ClipKind() const override { return PendingKind::NotifiedDownload; }
    // The transfer id, whose end arrives as a notification.
    std::optional<int32_t> StartClip(int32_t login, const ClipSpan& span,
                                     ClipProgressSink* sink) override;
    void StopClip(int32_t transfer) override;

    // Code 7 (logon done or failed by status) and 8 (receive connection ready) with their
    // record, 19 and 29 (transfer ended) with the transfer id; nothing else.
    std::optional<DeviceEvent> DecodeNotification(uint16_t code, uint16_t status,
                                                  intptr_t param) const override;
};

}  // namespace kestrel
