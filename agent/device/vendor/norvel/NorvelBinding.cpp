/*
 * Adapts family 4 to RecorderBinding through the one NorvelSdk object it owns. Only login, logout
 * and the live-view capture calls do any work here.
 */
#include "agent/device/vendor/norvel/NorvelBinding.h"

#include <cstdio>

#include "platform/CodePage.h"
#include "platform/Timing.h"

namespace kestrel {

const char* NorvelBinding::Name() const {
    return NorvelSdk::kFamilyName;
}

void NorvelBinding::Init(uint32_t /*notificationWindow*/) {
    sdk_.Init();
}

std::optional<RecorderLogin> NorvelBinding::LogIn(const DeviceSettings& settings) {
    const int32_t loginId =
        sdk_.Login(settings.DeviceIp, settings.DevicePort, settings.DeviceUser, settings.DevicePwd);
    // NorvelSdk already maps the library's 0 to -1, so any negative id means a failed login. This
    // family has no serial.
    if (loginId < 0) return std::nullopt;
    return RecorderLogin{loginId, std::nullopt};
}

void NorvelBinding::LogOut(int32_t handle, LogoutKind /*how*/) {
    // Every logout kind ends the same way.
    sdk_.Logout(handle);
}

LiveViewTraits NorvelBinding::LiveView() const {
    return LiveViewTraits{true, true, timing::kCaptureRetryFamily1Ms};
}

std::optional<int32_t> NorvelBinding::StartLiveView(int32_t login, int channelNo,
                                                    uint32_t playWindow) {
    // The configured channel number goes in unchanged, not LiveViewChannel's value, because
    // NorvelSdk subtracts one itself. Mode is 0.
    const int32_t handle = sdk_.StartRealPlay(login, channelNo, 0, playWindow);
    if (handle == -1) return std::nullopt;
    return handle;
}

bool NorvelBinding::CapturePicture(int32_t view, const std::string& bmpPath) {
    return sdk_.CapturePicture(view, bmpPath);
}

std::string NorvelBinding::FailedCaptureLine(int attempt) {
    char line[128];
    // Only the attempt number is shown, because this binding reports no error code.
    std::snprintf(line, sizeof line, Ansi("第%d次抓图失败").c_str(), attempt);
    return line;
}

}  // namespace kestrel
