#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/config/SettingsStore.h"
#include "agent/device/CaptureFiles.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/PendingRequest.h"
#include "agent/pipeline/AgentTask.h"

namespace kestrel {

class DailyLog;
class UserPrompts;

// Snapshot capture: one picture from the configured channel of the recorder, as the working
// JPEG, copied to the request's destination path and reported.
//
// Families 1, 2 and 4 run wholly on the worker thread: shared login, device clock (1 and 2), live
// view into the play control, a 300 ms settle, up to 10 capture calls into "123.bmp", the JPEG,
// the copy, the release of the login, the report. Family 3 starts a logon that completes as a
// window notification: the first request of a logon parks itself (PendingCapture under the logon
// id) and is continued on the window thread by OnLogonForCapture (code 7) and OnRecvReady
// (code 8), which end in CaptureFromStream; a request that finds the logon already held by
// another takes the stream at once on the worker thread.
//
// Contract: every snapshot request ends in exactly one call of the report function, with 1 or 0,
// except a request still parked at shutdown or whose logon never completes (dropped unreported).
// A capture is reported as 1 only when the working JPEG was written and copied to the
// destination. A destination only ever receives its own request's picture: a capture that fails
// leaves it untouched (the working JPEG then holds an earlier request's picture).
//
// Family 3 captures take turns: one stream connection serves the agent, so a swipe waits (at
// most kParkedCaptureWaitMs, scaled) until no capture is parked for a logon or a connection.
//
// Bounds of this implementation: an unreadable "123.bmp" after a successful capture call is
// re-read for at most kBitmapReadLimitMs (scaled), then the capture fails; family 3 takes its
// three good pictures with at most kMaxFailedStreamPictures failed picture calls, then fails.
//
// Message boxes ("点播视频失败!", families 1 and 4; "截图转换jpg失败!", families 1 and 4) are
// modal and block the worker until answered; they are shown while no lock is held.
//
// The object must outlive the worker thread and the notification window that reach it.
class SnapshotCapture {
  public:
    // ReportTaskResult(task, success, pictureTaken). Called on the worker or the window thread.
    // pictureTaken: the working JPEG holds this request's picture and its lock is held, so the
    // report may read it (and upload it even when success is 0 because the destination could
    // not be written). Without it the working JPEG is not this request's and must not be read.
    using Report = std::function<void(const AgentTask& task, int success, bool pictureTaken)>;

    // The play control of every live view until the window names its own (SetPlayWindow): the
    // main window's hidden control 1012. The stand-in libraries render nowhere; the id only has
    // to be stable.
    static constexpr uint32_t kPlayWindow = 1012;
    // Re-reading an incomplete "123.bmp" gives up after this long (scaled by timing::Scale).
    static constexpr int kBitmapReadLimitMs = 2000;
    static constexpr int kCaptureAttempts = 10;
    static constexpr int kStreamPicturesNeeded = 3;
    static constexpr int kMaxFailedStreamPictures = 50;
    // Longest wait of a family 3 swipe for the parked capture before it (scaled): a logon and a
    // connection within the libraries' network time-outs, and three pictures.
    static constexpr int kParkedCaptureWaitMs = 15000;

    // settings, device, prompts and log must outlive this object. workDir holds the working
    // files, tempDir the family 3 bitmaps (see CaptureFiles).
    SnapshotCapture(const SettingsStore& settings, DeviceAccess& device, UserPrompts& prompts,
                    Report report, std::string workDir, std::string tempDir, DailyLog& log);
    // With the agent's working folders and the process-wide log.
    SnapshotCapture(const SettingsStore& settings, DeviceAccess& device, UserPrompts& prompts,
                    Report report);
    SnapshotCapture(const SnapshotCapture&) = delete;
    SnapshotCapture& operator=(const SnapshotCapture&) = delete;

    // Worker thread: the whole capture of task, or until it is parked (family 3). task is not
    // referenced after the return; a parked request keeps its own copy.
    void CaptureSnapshot(const AgentTask& task);

    // Window thread, from DeviceNotificationHandlers (see AgentRun::StartUp):
    // code 7 with status 0 for the parked capture under key ...
    void OnLogonForCapture(int32_t logonId, uint32_t key);
    // ... code 8 (receive connection ready), whatever the status ...
    void OnRecvReady(int32_t logonId, uint16_t status);
    // ... and a parked capture whose logon failed (its use of the login already released).
    void ReportParkedCaptureFailed(std::unique_ptr<PendingRequest> record);

    // Window thread: three pictures from the current stream connection into "tiandy.bmp", the
    // release of the logon's use, the JPEG, then the first parked capture of logonId gets the
    // copy and the report (nothing is reported when there is none).
    void CaptureFromStream(int32_t logonId);

    // Any thread, at shutdown: a family 3 swipe waiting for the parked capture before it stops
    // waiting (the window thread that would continue that capture is about to wait for the
    // worker). The swipe then goes on at once.
    void BeginShutdown();

    CaptureFiles& files() { return files_; }

    // The play control that live views render into, as the vendor libraries take a window (a
    // window handle on Windows). Any thread; a capture already under way keeps the one it took.
    void SetPlayWindow(uint32_t window) { playWindow_.store(window); }

  private:
    // The live-view course (families 1, 2, 4), with the use of the login CaptureSnapshot acquired.
    void CaptureOnLiveView(const AgentTask& task, const DeviceSettings& settings,
                           const SessionUse& use);
    // One capture call into the working bitmap; after a failure the family's pause and line.
    bool CapturePicture(RecorderBinding& binding, const LiveViewTraits& traits, int32_t liveView,
                        int attempt);
    // The stream course (family 3) on the worker thread, with the use of the login CaptureSnapshot
    // acquired (parked already when it started the logon).
    void CaptureWithStream(const AgentTask& task, const DeviceSettings& settings,
                           const SessionUse& use);
    // Family 3: waits (bounded) until no capture is parked.
    void WaitForParkedCaptures();
    // Copies this request's working JPEG to its destination; false (and a Debug line) when the
    // destination cannot be written. REQUIRES: the working JPEG lock held, the JPEG this
    // request's.
    bool Deliver(const AgentTask& task);
    // Three successful picture calls on connection into path, with the gap after each. False when
    // the failed calls reach their bound.
    bool TakeThreePictures(RecorderBinding& binding, int32_t connectionId, const std::string& path);

    void Park(const AgentTask& task, int32_t logonId);
    // A parked capture that failed before any picture: its use of the login ends, it is reported.
    void FailParked(std::unique_ptr<PendingRequest> record);

    void ShowBox(const char* utf8Text);
    void LogDebug(const std::string& ansiMessage);

    const SettingsStore& settings_;
    DeviceAccess& device_;
    UserPrompts& prompts_;
    const Report report_;
    CaptureFiles files_;
    DailyLog& log_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> playWindow_{kPlayWindow};
};

}  // namespace kestrel
