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
#include "agent/device/PendingRequest.h"
#include "agent/device/RecorderBinding.h"
#include "agent/pipeline/AgentTask.h"
#include "platform/WindowThread.h"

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
// Each family's binding names its course (RecorderBinding::ClipKind) and makes the calls.
//
// Contract: a clip is reported at most once, when the library says its transfer ended: family 1
// when the progress reaches 100, family 2 when the downloaded size is at least the total
// (compared unsigned; the library's all-ones size is such an end), family 3 on code 19 or 29.
// Failures are never reported to the host.
//
// Bounds. Every parked clip is watched on window timer K, which every parked clip has (family 1
// polls on it, the other families only watch). A clip is given up (transfer stopped, record
// removed, login use released, the partial file removed, one Warning line) when
//   - it shows no progress for stallBound: no higher percentage (family 1), no more bytes
//     (family 2), and no growth of the destination file (every family); a logon that never
//     completes counts from its start;
//   - it cannot finish in time: the transfer has run longer than stallBound plus kSpanTimes times
//     the span, or (families 1 and 2, once stallBound has passed) its average rate so far
//     would need longer than that to finish;
//   - it is larger than its span can explain: the claimed total (family 2) or the file exceeds
//     minSizeBound plus the span times maxBytesPerSecond (a claimed total is refused at the
//     progress call that announces it and given up on the window thread, where the library can
//     be made to close the file first; its end event no longer counts);
//   - family 1: kFailedQueriesToGiveUp progress queries in a row fail (a single failure is not
//     the end of a clip).
// A destination that is a symbolic link or not a regular file is refused before any transfer.
//
// Threads: RetrieveClip on the worker; OnClipTimer, OnLogonForDownload, OnTransferEnded on the
// window thread; OnClipProgress on a dhnetsdk thread (through the family 2 binding). A record is
// reported and released only by the thread that removed it from PendingRequests.
//
// Lifetime: device, settings, report target, window thread and log must outlive this object.
// Construct and destroy it on the window thread, after the worker has stopped and after the
// dhnetsdk library has been cleaned up (DeviceAccess::CleanupLibraries), since the library's
// callbacks carry a pointer to it. Timers it left running must not be routed to it afterwards.
class ClipRetrieval final : public ClipProgressSink {
  public:
    // ReportTaskResult(task, 1): the one place where a finished request is reported.
    using Report = std::function<void(const AgentTask& task, int success)>;
    // Family 1 progress query (NET_DVR_PlayBackControl code 13): percent, none when it failed.
    using ProgressQuery = std::function<std::optional<uint32_t>(int32_t fileHandle)>;

    // Family 1: progress queries failing in a row that end a clip.
    static constexpr int kFailedQueriesToGiveUp = 5;
    // A transfer may take this many times its span (plus stallBound): a recorder may send more
    // slowly than real time, but not without end.
    static constexpr int kSpanTimes = 8;

    struct Options {
        // Period of window timer K.
        std::chrono::milliseconds pollPeriod{0};
        // A clip without progress for this long is given up.
        std::chrono::milliseconds stallBound{0};
        // The largest clip a span can explain: minSizeBound + span seconds x maxBytesPerSecond
        // (a recorder's main stream stays well below 32 Mbit/s).
        uint64_t minSizeBound = 64ull << 20;
        uint64_t maxBytesPerSecond = 4ull << 20;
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

    // The progress of a CallbackDownload transfer, on the library's thread. A downloaded size of
    // at least the total (compared unsigned) ends it.
    void OnClipProgress(int32_t transferHandle, uint32_t totalSize,
                        uint32_t downloadedSize) override;

    // Window thread, from DeviceNotificationHandlers: code 7 with status 0 for the download
    // parked under key, waiting for logonId ...
    void OnLogonForDownload(int32_t logonId, uint32_t key);
    // ... and codes 19 and 29 (time-span transfer ended, both) with the transfer id.
    void OnTransferEnded(uint16_t code, int32_t transferId);

    // Window thread: whether window timer K of a clip runs (tests).
    bool TimerRunning(uint32_t key) const { return timers_.count(key) != 0; }
    // Clips parked and watched right now.
    size_t Watched() const;

  private:
    // What a parked clip waits for; the bounds and the end events depend on it.
    enum class Phase { kPolled, kCallback, kLogon, kNotifiedTransfer };
    // Why a clip is given up.
    enum class GiveUp { kStalled, kTooSlow, kTooLarge, kQueriesFailed };
    struct Watch {
        Phase phase = Phase::kPolled;
        RecorderBinding* binding = nullptr;  // the family that started the transfer (or logon)
        int32_t handle = -1;                 // the record's handle, as last set by this object
        std::string path;                    // the destination, watched for growth and size
        uint32_t progress = 0;               // percent (family 1) or bytes (family 2) last seen
        uint32_t total = 0;                  // family 2: the size the library announced
        uint64_t fileSize = 0;               // the destination's size last seen
        int failedQueries = 0;               // family 1: in a row
        std::chrono::steady_clock::time_point startedAt;
        std::chrono::steady_clock::time_point lastProgressAt;
        std::chrono::milliseconds longest{0};  // the longest the transfer may take
        uint64_t sizeBound = 0;
        bool refused = false;  // family 2: its announced size is refused, its abandon posted
    };

    // AcquireSession for binding's family; a login of another family (DeviceType changed
    // meanwhile) is released again and counts as failure.
    std::optional<SessionUse> AcquireFor(
        RecorderBinding& binding, const std::function<void(const SessionUse&)>& whileLocked = {});
    void RetrievePolled(const AgentTask& task, const DeviceSettings& settings,
                        RecorderBinding& binding);
    void RetrieveByCallback(const AgentTask& task, const DeviceSettings& settings,
                            RecorderBinding& binding);
    void RetrieveNotified(const AgentTask& task, const DeviceSettings& settings,
                          RecorderBinding& binding);

    // Family 1: the progress query of one tick. True when the clip ended on it.
    bool PollTransfer(uint32_t key, const Watch& watch);
    // Why the clip under key must be given up now, if it must (updates its growth first).
    std::optional<GiveUp> CheckBounds(uint32_t key);
    // Ends a removed record that finished: reports it, then releases its use of the login.
    void Finish(uint32_t key, std::unique_ptr<PendingRequest> record);
    // Gives the clip under key up (see the class comment). Any thread; the timer is stopped on
    // the window thread.
    void Abandon(uint32_t key, const Watch& watch, GiveUp why);

    // Watch entries. StartWatch REQUIRES the record parked under key (pending lock may be held).
    void StartWatch(uint32_t key, Phase phase, RecorderBinding& binding, int32_t handle,
                    const AgentTask& task);
    std::optional<Watch> FindWatch(uint32_t key) const;
    // The watch of the parked CallbackDownload of the transfer (its refused flag: its abandon is
    // on the way), if there is one.
    std::optional<Watch> CallbackWatch(int32_t transferHandle) const;
    void EndWatch(uint32_t key);
    // Asks the window thread for timer K (from any thread).
    void RequestTimer(uint32_t key);
    // Window thread.
    void StopClipTimer(uint32_t key);
    // Any thread: StopClipTimer on the window thread.
    void PostStopClipTimer(uint32_t key);
    // Any thread: Abandon on the window thread, if the clip is still watched then.
    void PostAbandon(uint32_t key, GiveUp why);

    static DeviceTime LocalDeviceTime(uint32_t seconds);
    // What the library downloads for task: its destination, ChannelNo and local times.
    static ClipSpan Span(const AgentTask& task, const DeviceSettings& settings);
    static std::unique_ptr<PendingRequest> Record(const AgentTask& task, int32_t handle,
                                                  PendingKind kind);
    // The span's length in seconds, 0 for an empty or backwards span, at most a day.
    static int64_t SpanSeconds(const AgentTask& task);

    const SettingsStore& settings_;
    DeviceAccess& device_;
    WindowThread& windowThread_;
    const Report report_;
    const Options options_;
    DailyLog& log_;
    const std::string giveUpFormat_;  // the Warning line, in the ANSI code page

    mutable std::mutex watchLock_;       // taken after the pending lock, never before it
    std::map<uint32_t, Watch> watches_;  // guarded by watchLock_
    std::set<uint32_t> timers_;          // window thread only: clip timers started here
    // Cleared on destruction; posted window-thread work checks it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrel
