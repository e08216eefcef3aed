/*
 * Adapts family 1 to the RecorderBinding interface by forwarding each call to the static HcNet
 * wrapper, which already turns the library's failure values into empty optionals or false. The
 * binding adds only a few choices: which logout follows which use, which clock time is set, how
 * the channel is passed, and that a clip is prepared and started as one step. It keeps no state of
 * its own. The methods that take a handle need one obtained from LogIn.
 */
#include "agent/device/vendor/hcnet/HcNetBinding.h"

#include <cstdio>

#include "agent/device/vendor/hcnet/HcNet.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"

namespace kestrel {

const char* HcNetBinding::Name() const {
    return HcNet::kFamilyName;
}

void HcNetBinding::Init(uint32_t /*notificationWindow*/) {
    HcNet::Init();
}

void HcNetBinding::Cleanup() {
    HcNet::Cleanup();
}

std::optional<RecorderLogin> HcNetBinding::LogIn(const DeviceSettings& settings) {
    std::optional<HcNet::Login> login = HcNet::LoginV30(settings);
    if (!login) return std::nullopt;
    return RecorderLogin{login->userId, std::move(login->serial)};
}

void HcNetBinding::LogOut(int32_t handle, LogoutKind how) {
    // kAfterCapture ends with NET_DVR_Logout_V30. Every other kind, such as a clip's or
    // shutdown's, ends with NET_DVR_Logout.
    if (how == LogoutKind::kAfterCapture) {
        HcNet::LogoutV30(handle);
    } else {
        HcNet::Logout(handle);
    }
}

std::optional<std::string> HcNetBinding::CheckDevice(const DeviceSettings& settings) {
    // A full login is made only to read the serial and is ended at once, so a check leaves no
    // login open. A failed login yields no serial.
    std::optional<HcNet::Login> login = HcNet::LoginV30(settings);
    if (!login) return std::nullopt;
    HcNet::LogoutV30(login->userId);
    return std::move(login->serial);
}

bool HcNetBinding::SetClockAfterLogin(int32_t handle, std::time_t now) {
    // Sets the capture clock time derived from now, not the exact time.
    return HcNet::SetDeviceTime(handle, CaptureClockTime(now));
}

LiveViewTraits HcNetBinding::LiveView() const {
    return LiveViewTraits{true, true, timing::kCaptureRetryFamily1Ms};
}

std::optional<int32_t> HcNetBinding::StartLiveView(int32_t login, int channelNo,
                                                   uint32_t playWindow) {
    return HcNet::RealPlay(login, LiveViewChannel(channelNo), playWindow);
}

bool HcNetBinding::CapturePicture(int32_t view, const std::string& bmpPath) {
    return HcNet::CapturePicture(view, bmpPath);
}

std::string HcNetBinding::FailedCaptureLine(int attempt) {
    char line[128];
    // Combines the attempt number with HcNet's last error code as read at formatting time.
    // snprintf cuts the line at 127 characters.
    std::snprintf(line, sizeof line, Ansi("第%d次抓图失败,错误码:%u").c_str(), attempt,
                  HcNet::LastError());
    return line;
}

std::optional<int32_t> HcNetBinding::StartClip(int32_t login, const ClipSpan& span,
                                               ClipProgressSink* /*sink*/) {
    const std::optional<int32_t> handle =
        HcNet::GetFileByTime(login, span.path, *ClipChannel(span.channelNo), span.start, span.end);
    if (!handle) return std::nullopt;
    if (!HcNet::StartTransfer(*handle)) {
        // The caller gets nothing back on this path, so only this call can release the prepared
        // handle.
        HcNet::StopGetFile(*handle);
        return std::nullopt;
    }
    return handle;
}

std::optional<uint32_t> HcNetBinding::ClipPercent(int32_t transfer) {
    return HcNet::TransferProgress(transfer);
}

void HcNetBinding::StopClip(int32_t transfer) {
    HcNet::StopGetFile(transfer);
}

}  // namespace kestrel
