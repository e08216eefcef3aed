#include "agent/device/SnapshotCapture.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"

namespace kestrel {
namespace {

// The boxes of this subsystem have no caption of their own: the application's name stands there.
constexpr const char* kBoxCaption = "Kestrel";
constexpr const char* kLiveViewFailed = "点播视频失败!";
constexpr const char* kJpegFailed = "截图转换jpg失败!";

void Pause(int ms) {
    std::this_thread::sleep_for(timing::Scaled(ms));
}

std::unique_ptr<PendingRequest> ParkedCapture(const AgentTask& task, int32_t logonId) {
    auto record = std::make_unique<PendingRequest>();
    record->task = task;
    record->handle = logonId;
    record->kind = PendingKind::PendingCapture;
    record->waitsForLogon = true;
    return record;
}

}  // namespace

SnapshotCapture::SnapshotCapture(const SettingsStore& settings, DeviceAccess& device,
                                 UserPrompts& prompts, Report report, std::string workDir,
                                 std::string tempDir, DailyLog& log)
    : settings_(settings),
      device_(device),
      prompts_(prompts),
      report_(std::move(report)),
      files_(std::move(workDir), std::move(tempDir)),
      log_(log) {}

SnapshotCapture::SnapshotCapture(const SettingsStore& settings, DeviceAccess& device,
                                 UserPrompts& prompts, Report report)
    : SnapshotCapture(settings, device, prompts, std::move(report), Paths::PrivateWorkDir(),
                      Paths::PrivateTempDir(), DailyLog::Instance()) {}

void SnapshotCapture::CaptureSnapshot(const AgentTask& task) {
    const DeviceSettings settings = settings_.Snapshot();
    const RecorderBinding* chosen = device_.BindingOf(settings.DeviceType);
    if (chosen != nullptr && chosen->Capture() == CaptureCourse::kStream) WaitForParkedCaptures();
    // The request follows the course of the family whose login it gets: DeviceType may change
    // between the read above and the login, and a login is never driven through another
    // family's course. A request that starts a logon completing later parks inside the session
    // lock, so the logon notification (which synchronises with that lock) always finds it.
    const std::optional<SessionUse> use = device_.AcquireSession([&](const SessionUse& started) {
        if (started.binding->LogonCompletesLater() && started.users == 1) {
            Park(task, started.handle);
        }
    });
    if (!use) {
        report_(task, 0, false);
        return;
    }
    if (use->binding->Capture() == CaptureCourse::kStream) {
        CaptureWithStream(task, settings, *use);
    } else {
        CaptureOnLiveView(task, settings, *use);
    }
}

void SnapshotCapture::WaitForParkedCaptures() {
    // One stream connection serves the agent: a capture that took the stream while another still
    // waits for its logon or connection would start it on a logon that is not ready, or take the
    // other's connection. Waiting for the parked capture's pictures is bounded, since a logon may
    // never complete.
    const auto deadline = std::chrono::steady_clock::now() + timing::Scaled(kParkedCaptureWaitMs);
    if (!device_.pending().WaitUntilNone(KindFilter(PendingKind::PendingCapture), deadline,
                                         &stopping_) &&
        !stopping_.load()) {
        LogDebug(Ansi("等待前一抓图超时"));
    }
}

bool SnapshotCapture::Deliver(const AgentTask& task) {
    const std::string destination = FieldText(task.filePath);
    if (files_.CopyWorkingJpegTo(DestinationPath(task))) return true;
    LogDebug(Ansi("截图复制失败: ") + destination);
    return false;
}

void SnapshotCapture::BeginShutdown() {
    stopping_.store(true);
    device_.pending().WakeWaiters();
}

// ---- Live view (families 1, 2 and 4) -------------------------------------------------------

void SnapshotCapture::CaptureOnLiveView(const AgentTask& task, const DeviceSettings& settings,
                                        const SessionUse& use) {
    device_.SetDeviceClockAfterLogin(use);
    RecorderBinding& binding = *use.binding;
    const LiveViewTraits traits = binding.LiveView();
    const bool showsBoxes = traits.showsBoxes;

    const std::optional<int32_t> liveView =
        binding.StartLiveView(use.handle, settings.ChannelNo, playWindow_.load());
    if (!liveView) {
        if (showsBoxes) ShowBox(kLiveViewFailed);
        device_.ReleaseSession(LogoutKind::kAfterCapture);
        report_(task, 0, false);
        return;
    }
    Pause(timing::kLiveViewSettleMs);

    const std::string& bitmapPath = files_.WorkingBitmap();
    bool captured = false;
    for (int attempt = 1; attempt <= kCaptureAttempts && !captured; ++attempt) {
        captured = CapturePicture(binding, traits, *liveView, attempt);
    }
    if (!captured) {
        device_.ReleaseSession(LogoutKind::kAfterCapture);
        report_(task, 0, false);
        return;
    }
    if (traits.logsSuccess) LogDebug(Ansi("截图成功"));

    // Finishing from the working bitmap.
    std::optional<CapturedBitmap> bitmap =
        CaptureFiles::ReadBitmapWithin(bitmapPath, timing::Scaled(kBitmapReadLimitMs));
    if (!bitmap) LogDebug(Ansi("截图文件无法读取: ") + bitmapPath);
    std::unique_lock<std::mutex> jpegHold = files_.WorkingJpegLock();
    bool pictureTaken = false;
    bool conversionFailed = false;
    bool delivered = false;
    if (bitmap) {
        conversionFailed = files_.WriteWorkingJpeg(*bitmap) == -1;
        // After a failed conversion the working JPEG is an earlier request's picture: it never
        // goes to this request's destination.
        pictureTaken = !conversionFailed;
        delivered = pictureTaken && Deliver(task);
        bitmap.reset();
    }
    char line[64];
    std::snprintf(line, sizeof line, Ansi("删除文件%d").c_str(),
                  CaptureFiles::DeleteBitmap(bitmapPath));
    LogDebug(line);

    // A report without this request's picture never reads the working JPEG, so its lock goes
    // before the box: the box waits for the window thread, which may be waiting for the lock.
    if (!pictureTaken) jpegHold.unlock();
    if (conversionFailed && showsBoxes) ShowBox(kJpegFailed);
    device_.ReleaseSession(LogoutKind::kAfterCapture);
    report_(task, delivered ? 1 : 0, pictureTaken);
}

bool SnapshotCapture::CapturePicture(RecorderBinding& binding, const LiveViewTraits& traits,
                                     int32_t liveView, int attempt) {
    const std::string& path = files_.WorkingBitmap();
    if (!path.empty() && binding.CapturePicture(liveView, path)) return true;
    Pause(traits.retryPauseMs);
    const std::string line = binding.FailedCaptureLine(attempt);
    if (!line.empty()) LogDebug(line);
    return false;
}

// ---- Stream (family 3) -----------------------------------------------------------------------

void SnapshotCapture::Park(const AgentTask& task, int32_t logonId) {
    device_.pending().Add(ParkedCapture(task, logonId));
}

void SnapshotCapture::CaptureWithStream(const AgentTask& task, const DeviceSettings& settings,
                                        const SessionUse& use) {
    if (use.users == 1) return;  // parked while acquiring; code 7 continues it

    RecorderBinding& binding = *use.binding;
    StreamConnection recv;
    {
        // Parking under the same hold as the start of the connection keeps the code 8 handler
        // from looking for the request before it is there.
        PendingRequests::Locked pending = device_.pending().Lock();
        recv = binding.StartStream(use.handle, settings.ChannelNo);
        if (recv.state == StreamStart::kConnecting) {
            device_.SetStreamConnection(recv.connectionId);
            pending.Add(ParkedCapture(task, use.handle));
            return;  // code 8 continues it
        }
    }
    if (recv.state == StreamStart::kFailed || !binding.PlayStream(recv.connectionId)) {
        device_.ReleaseSession(LogoutKind::kAfterCapture);
        report_(task, 0, false);
        return;
    }

    const std::string path = files_.NextStreamBitmapPath();
    bool pictureTaken = false;
    bool delivered = false;
    std::unique_lock<std::mutex> jpegHold;
    if (!path.empty() && TakeThreePictures(binding, recv.connectionId, path)) {
        std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(path);
        CaptureFiles::DeleteBitmap(path);
        if (bitmap) {
            jpegHold = files_.WorkingJpegLock();
            pictureTaken = files_.WriteWorkingJpeg(*bitmap) == 0;
            delivered = pictureTaken && Deliver(task);
        }
    } else {
        CaptureFiles::DeleteBitmap(path);
    }
    device_.ReleaseSession(LogoutKind::kAfterCapture);
    report_(task, delivered ? 1 : 0, pictureTaken);
}

bool SnapshotCapture::TakeThreePictures(RecorderBinding& binding, int32_t connectionId,
                                        const std::string& path) {
    int good = 0;
    int failed = 0;
    while (good < kStreamPicturesNeeded) {
        if (binding.CapturePicture(connectionId, path)) {
            ++good;
            Pause(timing::kStreamPictureGapMs);
        } else if (++failed >= kMaxFailedStreamPictures) {
            LogDebug(Ansi("抓图失败次数过多"));
            return false;
        }
    }
    return true;
}

void SnapshotCapture::OnLogonForCapture(int32_t logonId, uint32_t key) {
    const DeviceSettings settings = settings_.Snapshot();
    // The parked capture holds a use of the login, so the login is open with its family.
    RecorderBinding* binding = device_.session().Binding();
    const StreamConnection recv =
        binding != nullptr ? binding->StartStream(logonId, settings.ChannelNo) : StreamConnection{};
    if (recv.state != StreamStart::kFailed) device_.SetStreamConnection(recv.connectionId);
    switch (recv.state) {
        case StreamStart::kConnecting:
            return;  // code 8 follows
        case StreamStart::kConnected:
            if (binding->PlayStream(recv.connectionId)) {
                CaptureFromStream(logonId);
                return;
            }
            break;
        case StreamStart::kFailed:
            break;
    }
    if (std::unique_ptr<PendingRequest> record = device_.pending().Remove(key)) {
        FailParked(std::move(record));
    }
}

void SnapshotCapture::OnRecvReady(int32_t logonId, uint16_t /*status*/) {
    RecorderBinding* binding = device_.session().Binding();
    if (binding != nullptr && binding->PlayStream(device_.streamConnection())) {
        CaptureFromStream(logonId);
        return;
    }
    if (std::unique_ptr<PendingRequest> record =
            device_.pending().RemoveFirstByHandle(logonId, PendingKind::PendingCapture)) {
        FailParked(std::move(record));
    }
}

void SnapshotCapture::FailParked(std::unique_ptr<PendingRequest> record) {
    device_.ReleaseSession(LogoutKind::kAfterCapture);
    report_(record->task, 0, false);
}

void SnapshotCapture::ReportParkedCaptureFailed(std::unique_ptr<PendingRequest> record) {
    if (record) report_(record->task, 0, false);
}

void SnapshotCapture::CaptureFromStream(int32_t logonId) {
    const std::string path = files_.WindowStreamBitmapPath();
    RecorderBinding* binding = device_.session().Binding();
    const bool pictures = binding != nullptr && !path.empty() &&
                          TakeThreePictures(*binding, device_.streamConnection(), path);
    device_.ReleaseSession(LogoutKind::kAfterCapture);

    std::unique_lock<std::mutex> jpegHold = files_.WorkingJpegLock();
    std::optional<CapturedBitmap> bitmap;
    if (pictures) bitmap = ReadCapturedBitmap(path);
    CaptureFiles::DeleteBitmap(path);
    const bool pictureTaken = bitmap && files_.WriteWorkingJpeg(*bitmap) == 0;
    bitmap.reset();

    // Only a capture is continued here: a download parked on the same logon is not this
    // request.
    std::unique_ptr<PendingRequest> record =
        device_.pending().RemoveFirstByHandle(logonId, PendingKind::PendingCapture);
    if (!record) return;
    // Only this capture's picture goes to the destination: after a failure the working JPEG is
    // an earlier request's.
    const bool delivered = pictureTaken && Deliver(record->task);
    report_(record->task, delivered ? 1 : 0, pictureTaken);
}

// ---- Helpers ---------------------------------------------------------------------------------

void SnapshotCapture::ShowBox(const char* utf8Text) {
    prompts_.Inform(kBoxCaption, utf8Text, UserPrompts::Icon::None);
}

void SnapshotCapture::LogDebug(const std::string& ansiMessage) {
    log_.Append(DailyLog::kDebug, "%s", ansiMessage.c_str());
}

}  // namespace kestrel
