#include "agent/device/ClipRetrieval.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/device/DeviceFamily.h"
#include "agent/device/vendor/dhnet/DhNet.h"
#include "agent/device/vendor/hcnet/HcNet.h"
#include "agent/device/vendor/nvs/Nvs.h"
#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"

namespace kestrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Family 3 allowances never grow beyond a day of recording, however long the span claims to be.
constexpr int64_t kLongestSpanSeconds = 24 * 3600;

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
      stallFormat_(Ansi("视频下载%lld秒无进展,已停止下载,标识:%d,卡号:%s,文件路径%s")) {}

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
    const std::optional<DeviceFamily> family = FamilyOfType(settings.DeviceType);
    if (!family) return;
    switch (*family) {
        case DeviceFamily::kHcNet:
            RetrievePolled(task, settings);
            return;
        case DeviceFamily::kDhNet:
            RetrieveByCallback(task, settings);
            return;
        case DeviceFamily::kNvs:
            RetrieveNotified(task, settings);
            return;
        case DeviceFamily::kNorvel:  // no clip retrieval
            return;
    }
}

std::optional<SessionUse> ClipRetrieval::AcquireFor(
    DeviceFamily family, const std::function<void(const SessionUse&)>& whileLocked) {
    std::optional<SessionUse> use = device_.AcquireSession(whileLocked);
    if (use && use->family != family) {
        // DeviceType changed under the request; the login belongs to the other family.
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return std::nullopt;
    }
    return use;
}

void ClipRetrieval::RetrievePolled(const AgentTask& task, const DeviceSettings& settings) {
    const std::optional<SessionUse> use = AcquireFor(DeviceFamily::kHcNet);
    if (!use) return;
    const std::optional<int32_t> handle =
        HcNet::GetFileByTime(use->handle, FieldText(task.filePath),
                             *ClipChannel(DeviceFamily::kHcNet, settings.ChannelNo),
                             LocalDeviceTime(task.startTime), LocalDeviceTime(task.endTime));
    if (!handle) {
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    if (!HcNet::StartTransfer(*handle)) {
        HcNet::StopGetFile(*handle);
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    uint32_t key = 0;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        key = pending.Add(Record(task, *handle, PendingKind::TimerPolledDownload));
        StartWatch(key, Phase::kPolled, *handle, std::chrono::milliseconds(0));
    }
    RequestTimer(key);
}

void ClipRetrieval::RetrieveByCallback(const AgentTask& task, const DeviceSettings& settings) {
    const std::optional<SessionUse> use = AcquireFor(DeviceFamily::kDhNet);
    if (!use) return;
    std::optional<int32_t> handle;
    uint32_t key = 0;
    {
        // The library may report the end on its own thread before DownloadByTime returns. That
        // report looks the record up under this lock, so it waits until the record is parked.
        PendingRequests::Locked pending = device_.pending().Lock();
        handle = DhNet::DownloadByTime(
            use->handle, *ClipChannel(DeviceFamily::kDhNet, settings.ChannelNo),
            LocalDeviceTime(task.startTime), LocalDeviceTime(task.endTime),
            FieldText(task.filePath), &ClipRetrieval::OnClipProgress, this);
        if (handle) {
            key = pending.Add(Record(task, *handle, PendingKind::CallbackDownload));
            StartWatch(key, Phase::kCallback, *handle, std::chrono::milliseconds(0));
        }
    }
    if (!handle) {
        device_.ReleaseSession(LogoutKind::kAfterClip);
        return;
    }
    RequestTimer(key);
}

void ClipRetrieval::RetrieveNotified(const AgentTask& task, const DeviceSettings& settings) {
    uint32_t key = 0;
    bool waitsForLogon = false;
    // The request that starts the logon parks itself before the session lock is released: the
    // logon notification synchronises with that lock, so it always finds the record.
    const std::optional<SessionUse> use =
        AcquireFor(DeviceFamily::kNvs, [&](const SessionUse& started) {
            if (started.family != DeviceFamily::kNvs || started.users != 1) return;
            PendingRequests::Locked pending = device_.pending().Lock();
            std::unique_ptr<PendingRequest> record =
                Record(task, started.handle, PendingKind::NotifiedDownload);
            record->waitsForLogon = true;
            key = pending.Add(std::move(record));
            StartWatch(key, Phase::kLogon, started.handle, std::chrono::milliseconds(0));
            waitsForLogon = true;
        });
    if (!use) return;
    if (waitsForLogon) {
        RequestTimer(key);
        return;
    }
    std::optional<int32_t> transfer;
    {
        // As for family 2: the end notification waits for the record on this lock.
        PendingRequests::Locked pending = device_.pending().Lock();
        transfer =
            Nvs::DownloadByTimeSpan(use->handle, FieldText(task.filePath),
                                    *ClipChannel(DeviceFamily::kNvs, settings.ChannelNo),
                                    LocalDeviceTime(task.startTime), LocalDeviceTime(task.endTime));
        if (transfer) {
            key = pending.Add(Record(task, *transfer, PendingKind::NotifiedDownload));
            StartWatch(key, Phase::kNotifiedTransfer, *transfer, SpanAllowance(task));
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
    const int channel = *ClipChannel(DeviceFamily::kNvs, settings_.Snapshot().ChannelNo);
    bool started = false;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        PendingRequest* record = pending.Find(key);
        if (record == nullptr) return;  // given up meanwhile; its owner released it
        const std::optional<int32_t> transfer = Nvs::DownloadByTimeSpan(
            logonId, FieldText(record->task.filePath), channel,
            LocalDeviceTime(record->task.startTime), LocalDeviceTime(record->task.endTime));
        if (transfer) {
            record->handle = *transfer;
            record->waitsForLogon = false;
            StartWatch(key, Phase::kNotifiedTransfer, *transfer, SpanAllowance(record->task));
            started = true;
        }
    }
    if (started) return;
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    StopClipTimer(key);
    EndWatch(key);
    if (record) device_.ReleaseSession(LogoutKind::kAfterClip);
}

void ClipRetrieval::OnTransferEnded(uint16_t code, int32_t transferId) {
    // Candidates are the family 3 transfers of this id; records still waiting for a logon carry
    // the logon id, which may have the same value, and are not ended by a transfer's event.
    std::vector<uint32_t> candidates;
    {
        std::lock_guard<std::mutex> hold(watchLock_);
        for (const auto& [key, watch] : watches_) {
            if (watch.phase == Phase::kNotifiedTransfer && watch.handle == transferId) {
                candidates.push_back(key);
            }
        }
    }
    uint32_t key = 0;
    std::unique_ptr<PendingRequest> record;
    {
        PendingRequests::Locked pending = device_.pending().Lock();
        for (uint32_t candidate : candidates) {
            const PendingRequest* parked = pending.Find(candidate);
            if (parked != nullptr && parked->kind == PendingKind::NotifiedDownload &&
                parked->handle == transferId) {
                key = candidate;
                record = pending.Remove(candidate);
                break;
            }
        }
    }
    if (!record) return;  // unknown transfer, or already ended by another event
    Nvs::StopDownload(transferId);
    StopClipTimer(key);
    // Code 29 means the transfer broke off: the file is incomplete and is not reported.
    Finish(key, std::move(record), code == Nvs::kDownloadDone);
}

// ---- Family 2 progress (library thread) ----

void ClipRetrieval::OnClipProgress(int32_t transferHandle, uint32_t totalSize,
                                   uint32_t downloadedSize, int32_t /*index*/,
                                   DhNetRecordFile /*recordFile*/, void* user) {
    if (user == nullptr) return;
    static_cast<ClipRetrieval*>(user)->OnProgress(transferHandle, totalSize, downloadedSize);
}

void ClipRetrieval::OnProgress(int32_t transferHandle, uint32_t totalSize,
                               uint32_t downloadedSize) {
    // The library marks a failed transfer with DHNET_DOWNLOAD_FAILED in place of the size. Taken
    // unsigned it reads as "at least the total", i.e. ended, but the file is incomplete.
    const bool failed = downloadedSize == DHNET_DOWNLOAD_FAILED;
    if (!failed && downloadedSize < totalSize) {
        const std::optional<PendingRequests::Entry> parked =
            device_.pending().FindFirstByHandle(transferHandle, PendingKind::CallbackDownload);
        if (!parked) return;
        std::lock_guard<std::mutex> hold(watchLock_);
        auto it = watches_.find(parked->key);
        if (it != watches_.end() && downloadedSize > it->second.progress) {
            it->second.progress = downloadedSize;
            it->second.lastProgressAt = SteadyClock::now();
        }
        return;
    }
    uint32_t key = 0;
    std::unique_ptr<PendingRequest> record =
        device_.pending().RemoveFirstByHandle(transferHandle, PendingKind::CallbackDownload, &key);
    if (!record) return;                  // unknown transfer, or already ended
    DhNet::StopDownload(transferHandle);  // allowed from the transfer's own callback
    windowThread_.Post([this, alive = alive_, key] {
        if (*alive) StopClipTimer(key);
    });
    Finish(key, std::move(record), !failed);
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
    if (watch->phase == Phase::kPolled) {
        PollTransfer(id, *watch);
        return;
    }
    if (SteadyClock::now() - watch->lastProgressAt >= watch->allowance) GiveUpStalled(id, *watch);
}

void ClipRetrieval::PollTransfer(uint32_t key, const Watch& watch) {
    const std::optional<uint32_t> percent = options_.queryProgress
                                                ? options_.queryProgress(watch.handle)
                                                : HcNet::TransferProgress(watch.handle);
    // A failed query is how the library reports a failed transfer: its percentage stays below
    // 100 for good, so polling on would hold the login for the rest of the run.
    const bool failed = !percent;
    if (!failed && *percent < 100) {
        bool stalled = false;
        {
            std::lock_guard<std::mutex> hold(watchLock_);
            auto it = watches_.find(key);
            if (it == watches_.end()) return;
            if (*percent > it->second.progress) {
                it->second.progress = *percent;
                it->second.lastProgressAt = SteadyClock::now();
            } else {
                stalled = SteadyClock::now() - it->second.lastProgressAt >= it->second.allowance;
            }
        }
        if (stalled) GiveUpStalled(key, watch);
        return;
    }
    StopClipTimer(key);
    HcNet::StopGetFile(watch.handle);
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    if (!record) {
        EndWatch(key);
        return;
    }
    Finish(key, std::move(record), !failed);
}

void ClipRetrieval::GiveUpStalled(uint32_t key, const Watch& watch) {
    StopClipTimer(key);
    std::unique_ptr<PendingRequest> record = device_.pending().Remove(key);
    EndWatch(key);
    if (!record) return;  // ended by its own event meanwhile
    switch (watch.phase) {
        case Phase::kPolled:
            HcNet::StopGetFile(watch.handle);
            break;
        case Phase::kCallback:
            // Waits for a progress call in flight, which then finds no record.
            DhNet::StopDownload(watch.handle);
            break;
        case Phase::kNotifiedTransfer:
            Nvs::StopDownload(watch.handle);
            break;
        case Phase::kLogon:  // nothing started yet
            break;
    }
    log_.Append(DailyLog::kWarning, stallFormat_.c_str(),
                static_cast<long long>(watch.allowance.count() / 1000), record->task.certType,
                FieldText(record->task.cardNo).c_str(), FieldText(record->task.filePath).c_str());
    device_.ReleaseSession(LogoutKind::kAfterClip);
}

void ClipRetrieval::Finish(uint32_t key, std::unique_ptr<PendingRequest> record, bool finished) {
    EndWatch(key);
    if (finished && report_) report_(record->task, 1);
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
        if (watch) GiveUpStalled(key, *watch);
    });
}

void ClipRetrieval::StopClipTimer(uint32_t key) {
    if (timers_.erase(key) != 0) windowThread_.StopTimer(key);
}

// ---- Watch entries ----

void ClipRetrieval::StartWatch(uint32_t key, Phase phase, int32_t handle,
                               std::chrono::milliseconds extra) {
    std::lock_guard<std::mutex> hold(watchLock_);
    Watch& watch = watches_[key];
    watch.phase = phase;
    watch.handle = handle;
    watch.progress = 0;
    watch.lastProgressAt = SteadyClock::now();
    watch.allowance = options_.stallBound + extra;
}

std::optional<ClipRetrieval::Watch> ClipRetrieval::FindWatch(uint32_t key) const {
    std::lock_guard<std::mutex> hold(watchLock_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return std::nullopt;
    return it->second;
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

std::chrono::milliseconds ClipRetrieval::SpanAllowance(const AgentTask& task) {
    const int64_t span =
        task.endTime > task.startTime
            ? std::min<int64_t>(int64_t{task.endTime} - task.startTime, kLongestSpanSeconds)
            : 0;
    return std::chrono::milliseconds(static_cast<int64_t>(span * 1000 / timing::Scale()));
}

}  // namespace kestrel
