#pragma once

#include "agent/device/RecorderBinding.h"

namespace kestrel {

// Family 2 (dhnetsdk): live-view captures without message boxes or log lines, clips whose
// progress arrives on the library's own thread, the clock set after a capture's login.
// Channels count from 0.
class DhNetBinding final : public RecorderBinding {
  public:
    int Type() const override { return 2; }
    const char* Name() const override;

    void Init(uint32_t notificationWindow) override;
    // REQUIRES: not inside a progress callback.
    void Cleanup() override;

    int LiveViewChannel(int channelNo) const override { return channelNo - 1; }
    std::optional<int> ClipChannel(int channelNo) const override { return channelNo - 1; }

    std::optional<RecorderLogin> LogIn(const DeviceSettings& settings) override;
    void LogOut(int32_t handle, LogoutKind how) override;
    std::optional<std::string> CheckDevice(const DeviceSettings& settings) override;

    bool SetClockAfterLogin(int32_t handle, std::time_t now) override;

    CaptureCourse Capture() const override { return CaptureCourse::kLiveView; }
    LiveViewTraits LiveView() const override;
    std::optional<int32_t> StartLiveView(int32_t login, int channelNo,
                                         uint32_t playWindow) override;
    bool CapturePicture(int32_t view, const std::string& bmpPath) override;

    std::optional<PendingKind> ClipKind() const override { return PendingKind::CallbackDownload; }
    // The progress goes to sink on the library's thread, possibly before this returns.
    std::optional<int32_t> StartClip(int32_t login, const ClipSpan& span,
                                     ClipProgressSink* sink) override;
    // Waits for a progress call in flight.
    void StopClip(int32_t transfer) override;
};

}  // namespace kestrel
