#pragma once

#include "agent/device/RecorderBinding.h"
#include "agent/device/vendor/norvel/NorvelSdk.h"

namespace kestrel {

// Family 4 (NetSDK through NorvelSdk): live-view captures only; no clips, no clock, no identity,
// no clean-up call. The binding holds the one NorvelSdk receiver of the run.
class NorvelBinding final : public RecorderBinding {
  public:
    int Type() const override { return 4; }
    const char* Name() const override;

    void Init(uint32_t notificationWindow) override;
    void Cleanup() override {}

    int LiveViewChannel(int channelNo) const override { return channelNo - 1; }
    std::optional<int> ClipChannel(int /*channelNo*/) const override { return std::nullopt; }

    std::optional<RecorderLogin> LogIn(const DeviceSettings& settings) override;
    void LogOut(int32_t handle, LogoutKind how) override;
    std::optional<std::string> CheckDevice(const DeviceSettings& /*settings*/) override {
        return std::nullopt;
    }

    bool SetClockAfterLogin(int32_t /*handle*/, std::time_t /*now*/) override { return false; }

    CaptureCourse Capture() const override { return CaptureCourse::kLiveView; }
    LiveViewTraits LiveView() const override;
    // NorvelSdk takes the configured ChannelNo and passes it on less one itself.
    std::optional<int32_t> StartLiveView(int32_t login, int channelNo,
                                         uint32_t playWindow) override;
    bool CapturePicture(int32_t view, const std::string& bmpPath) override;
    std::string FailedCaptureLine(int attempt) override;

    std::optional<PendingKind> ClipKind() const override { return std::nullopt; }

  private:
    NorvelSdk sdk_;
};

}  // namespace kestrel
