#pragma once

#include "agent/device/RecorderBinding.h"

namespace kestrel {

// Family 1 (HCNetSDK): live-view captures, clips polled by window timer, the clock set after a
// capture's login, two logouts (NET_DVR_Logout_V30 after a capture and for the device check,
// NET_DVR_Logout after a clip and at shutdown). Channels count from 1 and are passed unchanged.
class HcNetBinding final : public RecorderBinding {
  public:
    int Type() const override { return 1; }
    const char* Name() const override;

    void Init(uint32_t notificationWindow) override;
    void Cleanup() override;

    int LiveViewChannel(int channelNo) const override { return channelNo; }
    std::optional<int> ClipChannel(int channelNo) const override { return channelNo; }

    std::optional<RecorderLogin> LogIn(const DeviceSettings& settings) override;
    void LogOut(int32_t handle, LogoutKind how) override;
    std::optional<std::string> CheckDevice(const DeviceSettings& settings) override;

    bool SetClockAfterLogin(int32_t handle, std::time_t now) override;

    CaptureCourse Capture() const override { return CaptureCourse::kLiveView; }
    LiveViewTraits LiveView() const override;
    std::optional<int32_t> StartLiveView(int32_t login, int channelNo,
                                         uint32_t playWindow) override;
    bool CapturePicture(int32_t view, const std::string& bmpPath) override;
    std::string FailedCaptureLine(int attempt) override;

    std::optional<PendingKind> ClipKind() const override {
        return PendingKind::TimerPolledDownload;
    }
    // Prepares the transfer and starts it; a transfer that does not start is stopped again.
    std::optional<int32_t> StartClip(int32_t login, const ClipSpan& span,
                                     ClipProgressSink* sink) override;
    std::optional<uint32_t> ClipPercent(int32_t transfer) override;
    void StopClip(int32_t transfer) override;
};

}  // namespace kestrel
