/*
 * Adapts the static DhNet calls to the RecorderBinding interface for family 2. Login, device
 * check, clock, live view, capture and clips each delegate to one DhNet call, with the 1-based
 * channel renumbered through LiveViewChannel or ClipChannel. Clip progress reaches the
 * ClipProgressSink through the file-local OnProgress, which gets the sink back as the library's
 * user pointer.
 */
#include "agent/device/vendor/dhnet/DhNetBinding.h"

#include "agent/device/vendor/dhnet/DhNet.h"
#include "platform/Timing.h"

namespace kestrel {
namespace {

// The library's progress callback; user is the ClipProgressSink given to StartClip.
void OnProgress(int32_t transferHandle, uint32_t totalSize, uint32_t downloadedSize,
                int32_t /*index*/, DhNetRecordFile /*recordFile*/, void* user) {
    // With a null sink, progress is dropped rather than dereferenced.
    if (user == nullptr) return;
    static_cast<ClipProgressSink*>(user)->OnClipProgress(transferHandle, totalSize, downloadedSize);
}

}  // namespace

const char* DhNetBinding::Name() const {
    return DhNet::kFamilyName;
}

// The notification window is ignored, because this family delivers nothing through window
// notifications.
void DhNetBinding::Init(uint32_t /*notificationWindow*/) {
    DhNet::Init();
}

void DhNetBinding::Cleanup() {
    DhNet::Cleanup();
}

std::optional<RecorderLogin> DhNetBinding::LogIn(const DeviceSettings& settings) {
    std::optional<DhNet::Login> login = DhNet::LoginWithInfo(settings);
    if (!login) return std::nullopt;
    return RecorderLogin{login->loginId, std::move(login->serial)};
}

void DhNetBinding::LogOut(int32_t handle, LogoutKind /*how*/) {
    DhNet::Logout(handle);
}

// Logs in only to read the serial and logs out at once. On failure the diagnostic is already
// written by LoginWithInfo.
std::optional<std::string> DhNetBinding::CheckDevice(const DeviceSettings& settings) {
    std::optional<DhNet::Login> login = DhNet::LoginWithInfo(settings);
    if (!login) return std::nullopt;
    DhNet::Logout(login->loginId);
    return std::move(login->serial);
}

bool DhNetBinding::SetClockAfterLogin(int32_t handle, std::time_t now) {
    return DhNet::SetDeviceTime(handle, CaptureClockTime(now));
}

LiveViewTraits DhNetBinding::LiveView() const {
    // Both flags are false, so CaptureOnLiveView neither shows boxes nor logs success. Failed
    // capture calls pause for the family 2 retry time.
    return LiveViewTraits{false, false, timing::kCaptureRetryFamily2Ms};
}

std::optional<int32_t> DhNetBinding::StartLiveView(int32_t login, int channelNo,
                                                   uint32_t playWindow) {
    // Channel 1 from the settings becomes library channel 0.
    return DhNet::StartRealPlay(login, LiveViewChannel(channelNo), playWindow);
}

bool DhNetBinding::CapturePicture(int32_t view, const std::string& bmpPath) {
    return DhNet::CapturePicture(view, bmpPath);
}

std::optional<int32_t> DhNetBinding::StartClip(int32_t login, const ClipSpan& span,
                                               ClipProgressSink* sink) {
    // ClipChannel always returns a value for this family, so the dereference is never empty. For
    // example, channel 3 goes to the library as 2.
    return DhNet::DownloadByTime(login, *ClipChannel(span.channelNo), span.start, span.end,
                                 span.path, &OnProgress, sink);
}

void DhNetBinding::StopClip(int32_t transfer) {
    DhNet::StopDownload(transfer);
}

}  // namespace kestrel
