#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "agent/config/SettingsStore.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceClock.h"
#include "agent/device/DeviceFamily.h"
#include "agent/device/PendingRequest.h"
#include "agent/pipeline/AgentTask.h"
#include "platform/WindowThread.h"
#include "sdk/dhnet/dhnetsdk.h"

namespace kestrel {

class DailyLog;

// Video clip retrieval (RetrieveClip): the recorder's library downloads the requested span of
// the configured channel straight into the request's destination file; the request is parked in
// PendingRequests with its use of the shared login until the library says the transfer ended,
// then it is reported (VideoResult) and the login use is released.
//
//   family 1  TimerPolledDownload  window timer K (K = the record's key) polls the progress
//   family 2  CallbackDownload     OnClipProgress on the library's thread
//   family 3  NotifiedDownload     parked for the logon (code 7), then for the transfer (19/29)
//   family 4  nothing: no clip retrieval
//
// Contract: a clip is reported at most once, and only when its file is complete. A failed
// transfer (family 1: the progress query fails; family 2: the downloaded size is
// DHNET_DOWNLOAD_FAILED; family 3: code 29) is stopped, removed and its login use released,
// without a report and without a log line, like every other clip failure.
//
// Stall bound: a parked clip that shows no progress for stallBound (family 3, which reports no
// progress: stallBound plus the length of the span, as a recorder sends at least at real-time
// speed; a logon that never completes: stallBound) is stopped, removed, its login use released,
// and one Warning line is logged. It is checked on window timer K, which every parked clip has:
// family 1 polls on it, the other families only watch.
//
// Threads: RetrieveClip on the worker; OnClipTimer, OnLogonForDownload, OnTransferEnded on the
// window thread; OnClipProgress on a dhnetsdk thread. A record is reported and released only by
// the thread that removed it from PendingRequests.
//
// Lifetime: device, settings, report target, window thread and log must outlive this object.
// Construct and destroy it on the window thread, after the worker has stopped and after the
// dhnetsdk library has been cleaned up (DeviceAccess::CleanupLibraries), since the library's
// callbacks carry a pointer to it. Timers it left running must not be routed to it afterwards.
class ClipRetrieval {
  public:
    // ReportTaskResult(task, 1): the one place where a finished request is reported.
    using Report = std::function<void(const AgentTask& task, int success)>;
    // Family 1 progress query (NET_DVR_PlayBackControl code 13): percent, none when it failed.
    using ProgressQuery = std::function<std::optional<uint32_t>(int32_t fileHandle)>;

    struct Options {
        // Period of window timer K.
        std::chrono::milliseconds pollPeriod{0};
        // A clip without progress for this long is given up.
        std::chrono::milliseconds stallBound{0};
        // Family 1 progress; empty = the library's. Tests wrap it to watch or steer the ticks.
        ProgressQuery queryProgress;
    };
    // pollPeriod timing::Scaled(kClipPollMs), stallBound timing::Scaled(kClipStallMs), as of now.
    static Options DefaultOptions();

    ClipRetrieval(const SettingsStore& settings, DeviceAccess& device, WindowThread& windowThread,
                  Report report, Options options, DailyLog& log);
    // With the default options and the process-wide log.
    ClipRetrieval(const SettingsStore& settings, DeviceAccess& device, WindowThread& windowThread,
                  Report report);
    ~ClipRetrieval();
    ClipRetrieval(const ClipRetrieval&) = delete;
    ClipRetrieval& operator=(const ClipRetrieval&) = delete;

    // Worker thread: starts the download of task's span and parks it, or fails silently. task is
    // not referenced after the return; the parked record keeps its own copy.
    void RetrieveClip(const AgentTask& task);

    // Window thread: window timer id ticked. Ids this object did not start are ignored.
    void OnClipTimer(uint32_t id);

    // The dhnetsdk progress callback (DhNetDownloadPosCallback); user is this object.
    static void OnClipProgress(int32_t transferHandle, uint32_t totalSize, uint32_t downloadedSize,
                               int32_t index, DhNetRecordFile recordFile, void* user);

    // Window thread, from DeviceNotificationHandlers: code 7 with status 0 for the download
    // parked under key, waiting for logonId ...
    void OnLogonForDownload(int32_t logonId, uint32_t key);
    // ... and codes 19 (complete) and 29 (broken off) with the transfer id.
    void OnTransferEnded(uint16_t code, int32_t transferId);

    // Window thread: whether window timer K of a clip runs (tests).
    bool TimerRunning(uint32_t key) const { return timers_.count(key) != 0; }
    // Clips parked and watched right now.
    size_t Watched() const;

  private:
    // What a parked clip waits for; the stall bound and the end events depend on it.
    enum class Phase { kPolled, kCallback, kLogon, kNotifiedTransfer };
    struct Watch {
        Phase phase = Phase::kPolled;
        int32_t handle = -1;  // the record's handle, as last set by this object
        uint32_t progress = 0;
        std::chrono::steady_clock::time_point lastProgressAt;
        std::chrono::milliseconds allowance{0};
    };

    // AcquireSession for family; a login of another family (DeviceType changed meanwhile) is
    // released again and counts as failure.
    std::optional<SessionUse> AcquireFor(
        DeviceFamily family, const std::function<void(const SessionUse&)>& whileLocked = {});
    void RetrievePolled(const AgentTask& task, const DeviceSettings& settings);
    void RetrieveByCallback(const AgentTask& task, const DeviceSettings& settings);
    void RetrieveNotified(const AgentTask& task, const DeviceSettings& settings);

    void OnProgress(int32_t transferHandle, uint32_t totalSize, uint32_t downloadedSize);
    void PollTransfer(uint32_t key, const Watch& watch);
    // Ends a removed record: report it when finished, then release its use of the login.
    void Finish(uint32_t key, std::unique_ptr<PendingRequest> record, bool finished);
    void GiveUpStalled(uint32_t key, const Watch& watch);

    // Watch entries. StartWatch REQUIRES the record parked under key (pending lock may be held).
    void StartWatch(uint32_t key, Phase phase, int32_t handle, std::chrono::milliseconds extra);
    std::optional<Watch> FindWatch(uint32_t key) const;
    void EndWatch(uint32_t key);
    // Asks the window thread for timer K (from any thread).
    void RequestTimer(uint32_t key);
    // Window thread.
    void StopClipTimer(uint32_t key);

    static DeviceTime LocalDeviceTime(uint32_t seconds);
    static std::unique_ptr<PendingRequest> Record(const AgentTask& task, int32_t handle,
                                                  PendingKind kind);
    // The span's length, as the family 3 allowance adds it.
    static std::chrono::milliseconds SpanAllowance(const AgentTask& task);

    const SettingsStore& settings_;
    DeviceAccess& device_;
    WindowThread& windowThread_;
    const Report report_;
    const Options options_;
    DailyLog& log_;
    const std::string stallFormat_;  // the Warning line, in the ANSI code page

    mutable std::mutex watchLock_;       // taken after the pending lock, never before it
    std::map<uint32_t, Watch> watches_;  // guarded by watchLock_
    std::set<uint32_t> timers_;          // window thread only: clip timers started here
    // Cleared on destruction; posted window-thread work checks it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrel
