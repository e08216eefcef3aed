#include "agent/device/ClipRetrieval.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/DestinationFile.h"
#include "platform/FileSystem.h"
#include "platform/Timing.h"

namespace kestrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds never grow beyond a day of recording, however long the span claims to be.
constexpr int64_t kLongestSpanSeconds = 24 * 3600;

// Size of the regular file at path, 0 when there is none.
uint64_t FileSize(const std::string& path) {
    uint64_t size = 0;
    return FileSystem::Inspect(path, nullptr, &size) ? size : 0;
}

}  // namespace

ClipRetrieval::Options ClipRetrieval::DefaultOptions() {
    Options options;
    options.pollPeriod = timing::Scaled(timing::kClipPollMs);
    options.stallBound = timing::Scaled(timing::kClipStallMs);
    return options;
}

ClipRetrieval::ClipRetrieval(const SettingsStore& settings, DeviceAccess& device,
                             WindowThread& windowThread, Report report, Options options,
                             DailyLog& log)
    : settings_(settings),
      device_(device),
      windowThread_(windowThread),
      report_(std::move(report)),
      options_(std::move(options)),
      log_(log),
      giveUpFormat_(Ansi("视频下载%s,已停止下载,标识:%d,卡号:%s,文件路径%s")) {}

ClipRetrieval::ClipRetrieval(const SettingsStore& settings, DeviceAccess& device,
                             WindowThread& windowThread, Report report)
    : ClipRetrieval(settings, device, windowThread, std::move(report), DefaultOptions(),
                    DailyLog::Instance()) {}

ClipRetrieval::~ClipRetrieval() {
    *alive_ = false;
}

size_t ClipRetrieval::Watched() const {
    std::lock_guard<std::mutex> hold(watchLock_);
    return watches_.size();
}

// ---- Starting (worker thread) ----

void ClipRetrieval::RetrieveClip(const AgentTask& task) {
    const DeviceSettings settings = settings_.Snapshot();
    RecorderBinding* const binding = device_.BindingOf(settings.DeviceType);
    if (binding == nullptr || !binding->ClipKind()) return;  // no clip retrieval
    if (!DestinationFile::Acceptable(DestinationPath(task))) {
        // A link could make the library write any file the user can; a FIFO or a device could
        // hold its thread. Nothing is started.
        log_.Append(DailyLog::kWarning,
                    Ansi("视频文件路径不是普通文件,未下载,标识:%d,卡号:%s,文件路径%s").c_str(),
                    task.certType, FieldText(task.cardNo).c_str(),
                    FieldText(task.filePath).c_str());
        return;
    }
    switch (*binding->ClipKind()) {
        case PendingKind::TimerPolledDownload:
            RetrievePolled(task, settings, *binding);
            return;
        case PendingKind::CallbackDownload:
            RetrieveByCallback(task, settings, *binding);
            return;
        case PendingKind::NotifiedDownload:
            RetrieveNotified(task, settings, *binding);
            return;
        case PendingKind::PendingCapture:
            return;
    }
}

std::optional<SessionUse> ClipRetrieval::AcquireFor(
    RecorderBinding& binding, const std::function<void(const SessionUse&)>& whileLocked) {
    std::optional<SessionUse> use = device_.AcquireSession(whileLocked);
    if (use && use->binding != &binding) {
        // DeviceType changed under the request; the login belongs to the other family.
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return std::nullopt;
    }
    return use;
}

ClipSpan ClipRetrieval::Span(const AgentTask& task, const DeviceSettings& settings) {
    return ClipSpan{DestinationPath(task), settings.ChannelNo, LocalDeviceTime(task.startTime),
                    LocalDeviceTime(task.endTime)};
}

void ClipRetrieval::RetrievePolled(const AgentTask& task, const DeviceSettings& settings,
                                   RecorderBinding& binding) {
    const std::optional<SessionUse> use = AcquireFor(binding);
    if (!use) return;
    const std::optional<int32_t> handle =
        binding.StartClip(use->handle, Span(task, settings), this);
    if (!handle) {
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    uint32_t key = 0;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        key = pending.Add(Record(task, *handle, PendingKind::TimerPolledDownload));
        StartWatch(key, Phase::kPolled, binding, *handle, task);
    }
    RequestTimer(key);
}

void ClipRetrieval::RetrieveByCallback(const AgentTask& task, const DeviceSettings& settings,
                                       RecorderBinding& binding) {
    const std::optional<SessionUse> use = AcquireFor(binding);
    if (!use) return;
    std::optional<int32_t> handle;
    uint32_t key = 0;
    {
        // The library may report the end on its own thread before StartClip returns. That
        // report looks the record up under this lock, so it waits until the record is parked.
        PendingRequests::Locked pending = device_.pending().Lock();
        handle = binding.StartClip(use->handle, Span(task, settings), this);
        if (handle) {
            key = pending.Add(Record(task, *handle, PendingKind::CallbackDownload));
            StartWatch(key, Phase::kCallback, binding, *handle, task);
        }
    }
    if (!handle) {
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    RequestTimer(key);
}

void ClipRetrieval::RetrieveNotified(const AgentTask& task, const DeviceSettings& settings,
                                     RecorderBinding& binding) {
    uint32_t key = 0;
    bool waitsForLogon = false;
    // The request that starts the logon parks itself before the session lock is released: the
    // logon notification synchronises with that lock, so it always finds the record.
    const std::optional<SessionUse> use = AcquireFor(binding, [&](const SessionUse& started) {
        if (started.binding != &binding || started.users != 1) return;
        PendingRequests::Locked pending = device_.pending().Lock();
        std::unique_ptr<PendingRequest> record =
            Record(task, started.handle, PendingKind::NotifiedDownload);
        record->waitsForLogon = true;
        key = pending.Add(std::move(record));
        StartWatch(key, Phase::kLogon, binding, started.handle, task);
        waitsForLogon = true;
    });
    if (!use) return;
    if (waitsForLogon) {
        RequestTimer(key);
        return;
    }
    std::optional<int32_t> transfer;
    {
        // As for the callback course: the end notification waits for the record on this lock.
        PendingRequests::Locked pending = device_.pending().Lock();
        transfer = binding.StartClip(use->handle, Span(task, settings), this);
        if (transfer) {
            key = pending.Add(Record(task, *transfer, PendingKind::NotifiedDownload));
            StartWatch(key, Phase::kNotifiedTransfer, binding, *transfer, task);
        }
    }
    if (!transfer) {
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    RequestTimer(key);
}

// ---- Family 3 notifications (window thread) ----

void ClipRetrieval::OnLogonForDownload(int32_t logonId, uint32_t key) {
    const std::optional<Watch> watch = FindWatch(key);
    // Only a record that still waits for this logon: a transfer id that happens to equal the
    // logon id is not a second invitation to start.
    if (!watch || watch->phase != Phase::kLogon || watch->handle != logonId) return;
    const DeviceSettings settings = settings_.Snapshot();
    bool started = false;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        PendingRequest* record = pending.Find(key);
        if (record == nullptr) return;  // given up meanwhile; its owner released it
        const std::optional<int32_t> transfer =
            watch->binding->StartClip(logonId, Span(record->task, settings), this);
        if (transfer) {
            record->handle = *transfer;
            record->waitsForLogon = false;
            StartWatch(key, Phase::kNotifiedTransfer, *watch->binding, *transfer, record->task);
            started = true;
        }
    }
    if (started) return;
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    StopClipTimer(key);
    EndWatch(key);
    if (record) device_.ReleaseSession(LogoutKind::kAfterClip);
}

void ClipRetrieval::OnTransferEnded(uint16_t /*code*/, int32_t transferId) {
    // Candidates are the family 3 transfers of this id; records still waiting for a logon carry
    // the logon id, which may have the same value, and are not ended by a transfer's event.
    std::vector<std::pair<uint32_t, RecorderBinding*>> candidates;
    {
        std::lock_guard<std::mutex> hold(watchLock_);
        for (const auto& [key, watch] : watches_) {
            if (watch.phase == Phase::kNotifiedTransfer && watch.handle == transferId) {
                candidates.emplace_back(key, watch.binding);
            }
        }
    }
    uint32_t key = 0;
    RecorderBinding* binding = nullptr;
    std::unique_ptr<PendingRequest> record;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        for (const auto& [candidate, candidateBinding] : candidates) {
            const PendingRequest* parked = pending.Find(candidate);
            if (parked != nullptr && parked->kind == PendingKind::NotifiedDownload &&
                parked->handle == transferId) {
                key = candidate;
                binding = candidateBinding;
                record = pending.Remove(candidate);
                break;
            }
        }
    }
    if (!record) return;  // unknown transfer, or already ended by another event
    binding->StopClip(transferId);
    StopClipTimer(key);
    Finish(key, std::move(record));  // 19 and 29 both mean the span's transfer ended
}

// ---- Progress on the library's thread (family 2) ----

void ClipRetrieval::OnClipProgress(int32_t transferHandle, uint32_t totalSize,
                                   uint32_t downloadedSize) {
    // Compared unsigned: a downloaded size with all bits set ends the transfer too.
    if (downloadedSize < totalSize) {
        const std::optional<PendingRequests::Entry> parked =
            device_.pending().FindFirstByHandle(transferHandle, PendingKind::CallbackDownload);
        if (!parked) return;
        bool refuse = false;
        {
            std::lock_guard<std::mutex> hold(watchLock_);
            auto it = watches_.find(parked->key);
            if (it == watches_.end()) return;
            Watch& watch = it->second;
            watch.total = totalSize;
            if (downloadedSize > watch.progress) {
                watch.progress = downloadedSize;
                watch.lastProgressAt = SteadyClock::now();
            }
            if (totalSize > watch.sizeBound && !watch.refused) {
                watch.refused = true;
                refuse = true;
            }
        }
        // Refused at once: a claimed size beyond what the span can explain is no clip. It is
        // given up on the window thread, not here: the library closes the file only once this
        // call has returned, and an open file cannot be removed everywhere.
        if (refuse) PostAbandon(parked->key, GiveUp::kTooLarge);
        return;
    }
    // Looked up while the record is parked: once it is removed, the window thread may end the
    // watch at any moment.
    const std::optional<Watch> watch = CallbackWatch(transferHandle);
    if (watch && watch->refused) return;  // its abandon is on the way: not a clip
    uint32_t key = 0;
    std::unique_ptr<PendingRequest> record =
        device_.pending().RemoveFirstByHandle(transferHandle, PendingKind::CallbackDownload, &key);
    if (!record) return;                                  // unknown transfer, or already ended
    if (watch) watch->binding->StopClip(transferHandle);  // allowed from the transfer's callback
    PostStopClipTimer(key);
    Finish(key, std::move(record));
}

// ---- Timers (window thread) ----

void ClipRetrieval::OnClipTimer(uint32_t id) {
    if (timers_.count(id) == 0) return;
    const std::optional<Watch> watch = FindWatch(id);
    const std::optional<PendingRequests::Entry> parked = device_.pending().Find(id);
    if (!watch || !parked) {
        // Ended on another thread, released at shutdown or with a failed logon: the timer goes.
        StopClipTimer(id);
        EndWatch(id);
        return;
    }
    if (watch->phase == Phase::kPolled && PollTransfer(id, *watch)) return;
    if (const std::optional<GiveUp> why = CheckBounds(id)) {
        if (const std::optional<Watch> current = FindWatch(id)) Abandon(id, *current, *why);
    }
}

bool ClipRetrieval::PollTransfer(uint32_t key, const Watch& watch) {
    const std::optional<uint32_t> percent = options_.queryProgress
                                                ? options_.queryProgress(watch.handle)
                                                : watch.binding->ClipPercent(watch.handle);
    if (!percent || *percent < 100) {
        // One failed query may be a passing fault; the library reports a failed transfer by
        // failing every query, which ends the clip after a few ticks (CheckBounds).
        std::lock_guard<std::mutex> hold(watchLock_);
        auto it = watches_.find(key);
        if (it == watches_.end()) return true;
        if (!percent) {
            ++it->second.failedQueries;
        } else {
            it->second.failedQueries = 0;
            if (*percent > it->second.progress) {
                it->second.progress = *percent;
                it->second.lastProgressAt = SteadyClock::now();
            }
        }
        return false;
    }
    StopClipTimer(key);
    watch.binding->StopClip(watch.handle);
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    if (!record) {
        EndWatch(key);
        return true;
    }
    Finish(key, std::move(record));
    return true;
}

std::optional<ClipRetrieval::GiveUp> ClipRetrieval::CheckBounds(uint32_t key) {
    std::lock_guard<std::mutex> hold(watchLock_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return std::nullopt;
    Watch& watch = it->second;
    const auto now = SteadyClock::now();
    if (watch.phase != Phase::kLogon) {
        const uint64_t size = FileSize(watch.path);
        if (size > watch.fileSize) {
            watch.fileSize = size;
            watch.lastProgressAt = now;
        }
        if (watch.fileSize > watch.sizeBound || watch.total > watch.sizeBound) {
            return GiveUp::kTooLarge;
        }
        if (watch.failedQueries >= kFailedQueriesToGiveUp) return GiveUp::kQueriesFailed;
    }
    if (now - watch.lastProgressAt >= options_.stallBound) return GiveUp::kStalled;
    if (watch.phase == Phase::kLogon) return std::nullopt;

    const auto elapsed = now - watch.startedAt;
    if (elapsed > watch.longest) return GiveUp::kTooSlow;
    if (elapsed < options_.stallBound) return std::nullopt;  // too early to judge the rate
    // The whole transfer at the average rate so far, where the library tells how far it is.
    double part = 0;  // share of the clip done
    if (watch.phase == Phase::kPolled) part = std::min(watch.progress, 100u) / 100.0;
    if (watch.phase == Phase::kCallback && watch.total > 0) {
        part = static_cast<double>(watch.progress) / watch.total;
    }
    if (part <= 0) return std::nullopt;
    const double projected = std::chrono::duration<double>(elapsed).count() / part;
    if (projected > std::chrono::duration<double>(watch.longest).count()) return GiveUp::kTooSlow;
    return std::nullopt;
}

void ClipRetrieval::Abandon(uint32_t key, const Watch& watch, GiveUp why) {
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    EndWatch(key);
    PostStopClipTimer(key);
    if (!record) return;  // ended by its own event meanwhile
    // Nothing started yet while the clip waits for its logon.
    if (watch.phase != Phase::kLogon) {
        // A progress call in flight is waited for, and then finds no record; allowed from the
        // transfer's own callback.
        watch.binding->StopClip(watch.handle);
        // What the library wrote is no clip: the host must not find a partial file there.
        DestinationFile::RemoveRegular(watch.path);
    }

    char reason[128];
    switch (why) {
        case GiveUp::kStalled:
            std::snprintf(reason, sizeof reason, Ansi("%lld秒无进展").c_str(),
                          static_cast<long long>(options_.stallBound.count() / 1000));
            break;
        case GiveUp::kTooSlow:
            std::snprintf(reason, sizeof reason, Ansi("过慢,%lld秒内无法完成").c_str(),
                          static_cast<long long>(watch.longest.count() / 1000));
            break;
        case GiveUp::kTooLarge:
            std::snprintf(reason, sizeof reason, Ansi("超过时段可能的大小%llu字节").c_str(),
                          static_cast<unsigned long long>(watch.sizeBound));
            break;
        case GiveUp::kQueriesFailed:
            std::snprintf(reason, sizeof reason, Ansi("进度查询连续失败%d次").c_str(),
                          kFailedQueriesToGiveUp);
            break;
    }
    log_.Append(DailyLog::kWarning, giveUpFormat_.c_str(), reason, record->task.certType,
                FieldText(record->task.cardNo).c_str(), FieldText(record->task.filePath).c_str());
    device_.ReleaseSession(LogoutKind::kAfterClip);
}

void ClipRetrieval::Finish(uint32_t key, std::unique_ptr<PendingRequest> record) {
    EndWatch(key);
    if (report_) report_(record->task, 1);
    record.reset();
    device_.ReleaseSession(LogoutKind::kAfterClip);
}

void ClipRetrieval::RequestTimer(uint32_t key) {
    windowThread_.Post([this, alive = alive_, key] {
        if (!*alive) return;
        if (!device_.pending().Find(key)) {
            // Ended before the window thread got here (family 2 and 3 can end at once).
            EndWatch(key);
            return;
        }
        if (windowThread_.StartTimer(key, static_cast<int>(options_.pollPeriod.count()))) {
            timers_.insert(key);
            return;
        }
        // Without its timer a family 1 clip would never end and no clip could be bounded.
        const std::optional<Watch> watch = FindWatch(key);
        if (watch) Abandon(key, *watch, GiveUp::kStalled);
    });
}

void ClipRetrieval::StopClipTimer(uint32_t key) {
    if (timers_.erase(key) != 0) windowThread_.StopTimer(key);
}

void ClipRetrieval::PostAbandon(uint32_t key, GiveUp why) {
    windowThread_.Post([this, alive = alive_, key, why] {
        if (!*alive) return;
        if (const std::optional<Watch> watch = FindWatch(key)) Abandon(key, *watch, why);
    });
}

void ClipRetrieval::PostStopClipTimer(uint32_t key) {
    windowThread_.Post([this, alive = alive_, key] {
        if (*alive) StopClipTimer(key);
    });
}

// ---- Watch entries ----

void ClipRetrieval::StartWatch(uint32_t key, Phase phase, RecorderBinding& binding, int32_t handle,
                               const AgentTask& task) {
    const int64_t span = SpanSeconds(task);
    std::lock_guard<std::mutex> hold(watchLock_);
    Watch& watch = watches_[key];
    watch = Watch{};
    watch.phase = phase;
    watch.binding = &binding;
    watch.handle = handle;
    watch.path = DestinationPath(task);
    watch.startedAt = SteadyClock::now();
    watch.lastProgressAt = watch.startedAt;
    watch.longest =
        options_.stallBound +
        std::chrono::milliseconds(static_cast<int64_t>(kSpanTimes * span * 1000 / timing::Scale()));
    watch.sizeBound =
        options_.minSizeBound + static_cast<uint64_t>(span) * options_.maxBytesPerSecond;
}

std::optional<ClipRetrieval::Watch> ClipRetrieval::FindWatch(uint32_t key) const {
    std::lock_guard<std::mutex> hold(watchLock_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return std::nullopt;
    return it->second;
}

std::optional<ClipRetrieval::Watch> ClipRetrieval::CallbackWatch(int32_t transferHandle) const {
    const std::optional<PendingRequests::Entry> parked =
        device_.pending().FindFirstByHandle(transferHandle, PendingKind::CallbackDownload);
    if (!parked) return std::nullopt;
    return FindWatch(parked->key);
}

void ClipRetrieval::EndWatch(uint32_t key) {
    std::lock_guard<std::mutex> hold(watchLock_);
    watches_.erase(key);
}

// ---- Helpers ----

DeviceTime ClipRetrieval::LocalDeviceTime(uint32_t seconds) {
    // The request's times are read in the PC's local time zone, as the clock setting reads now.
    return ExactClockTime(static_cast<std::time_t>(seconds));
}

std::unique_ptr<PendingRequest> ClipRetrieval::Record(const AgentTask& task, int32_t handle,
                                                      PendingKind kind) {
    auto record = std::make_unique<PendingRequest>();
    record->task = task;
    record->handle = handle;
    record->kind = kind;
    return record;
}

int64_t ClipRetrieval::SpanSeconds(const AgentTask& task) {
    return task.endTime > task.startTime
               ? std::min<int64_t>(int64_t{task.endTime} - task.startTime, kLongestSpanSeconds)
               : 0;
}

}  // namespace kestrel
