/*
 * Runs retry rounds for the upload spool on a thread of its own. Start launches Run, which sleeps
 * on wake_ until Kick sets kicked_ or SignalStop sets stopping_. Each wakeup clears kicked_ and
 * runs one Round, so any number of kicks during a round add up to one more round. A round writes
 * held entries to disk, flushes new ones, then posts the oldest entry again and again until the
 * spool runs dry, its oldest entry is claimed, a post fails or a stop is asked.
 */
#include "agent/server/UploadRetrier.h"

#include <string>
#include <system_error>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/server/ServerProtocol.h"
#include "agent/server/UploadSpool.h"
#include "platform/CodePage.h"

namespace kestrel {

UploadRetrier::UploadRetrier(UploadSpool& spool, SettingsStore& settings, DailyLog& log,
                             HttpClient::Timeouts timeouts)
    : spool_(spool), settings_(settings), log_(log), timeouts_(timeouts) {}

UploadRetrier::~UploadRetrier() {
    Stop();
}

bool UploadRetrier::Start() {
    // A retrier that was signalled to stop can never be started again, even if its thread never
    // ran.
    if (thread_.joinable() || stopping_.load()) return false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void UploadRetrier::Kick() {
    std::lock_guard<std::mutex> lock(mutex_);
    kicked_ = true;
    wake_.notify_all();
}

void UploadRetrier::SignalStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is stored under mutex_ so Run cannot check the predicate, miss the store and then
    // sleep through the notify.
    stopping_.store(true);
    wake_.notify_all();
}

void UploadRetrier::Stop() {
    SignalStop();
    if (thread_.joinable()) thread_.join();
}

unsigned UploadRetrier::RoundsDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rounds_;
}

void UploadRetrier::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return kicked_ || stopping_.load(); });
            // Stop wins over a pending kick; a kick still pending at stop is dropped.
            if (stopping_.load()) return;
            kicked_ = false;
        }
        // An exception ends only this round; the thread lives on and the round is still counted.
        try {
            Round();
        } catch (const std::exception&) {
            // Out of memory for one entry: the round ends; the entry stays for the next one.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++rounds_;
        wake_.notify_all();
    }
}

void UploadRetrier::Round() {
    spool_.StoreHeld();    // what the disk could not take before goes there when it can
    spool_.SyncPending();  // what was just spooled is on the disk before anything else
    while (!stopping_.load()) {
        const std::optional<UploadSpool::Entry> entry = spool_.Oldest();
        // No entry also means the oldest is claimed by an Admit caller; the round ends and waits
        // for the next Kick rather than skip ahead of it.
        if (!entry) return;
        std::string body;
        const UploadSpool::ReadResult read = spool_.Read(*entry, body);
        // Read has already forgotten a vanished entry, so Oldest moves past it.
        if (read == UploadSpool::ReadResult::kGone) continue;
        if (read == UploadSpool::ReadResult::kCorrupt) {
            spool_.MoveAside(*entry, "truncated or not an upload");
            continue;
        }
        // A fresh snapshot for each entry lets a changed ServerAddr take effect at the next entry.
        const std::string url = CommandUrl(settings_.Snapshot().ServerAddr);
        HttpClient client(timeouts_);  // no cookies, as a first upload
        client.SetStopFlag(&stopping_);
        const HttpClient::Reply reply = client.PostWire(url, body);
        if (!reply.Accepted()) {
            log_.Append(DailyLog::kWarning, Ansi("补传上传缓存%s失败(%s),等待下次重试").c_str(),
                        entry->name.c_str(), reply.Failure().c_str());
            // The failed entry stays oldest, so the order of delivery is kept for the next round.
            return;
        }
        // Removed only after the server accepted it; a crash before this line sends it again.
        spool_.Remove(*entry);
        log_.Append(DailyLog::kDebug, Ansi("补传上传缓存%s成功").c_str(), entry->name.c_str());
    }
}

}  // namespace kestrel
