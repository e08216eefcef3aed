/*
 * A key-ordered map of parked requests, guarded by one mutex, with a condition variable notified
 * whenever records leave. Single lookups take the lock themselves and copy the record into an
 * Entry. Locked wraps a held lock so that several steps run as one, and Add, Remove,
 * RemoveFirstByHandle, SetHandle and RemoveFirstWaitingForLogon go through it. Removals move
 * ownership of the record out to the caller. WaitUntilNone sleeps on the condition variable until
 * the given kinds are gone, the deadline passes or a stop flag is seen.
 */
#include "agent/device/PendingRequests.h"

#include <utility>

namespace kestrel {

uint32_t PendingRequests::Locked::Add(std::unique_ptr<PendingRequest> record) {
    // The key is taken under the same hold as the emplace, so no other thread can claim it between
    // the free-key check and the insert.
    uint32_t key = owner_.TakeKeyLocked();
    owner_.records_.emplace(key, std::move(record));
    return key;
}

PendingRequest* PendingRequests::Locked::Find(uint32_t key) {
    auto it = owner_.records_.find(key);
    return it == owner_.records_.end() ? nullptr : it->second.get();
}

PendingRequest* PendingRequests::Locked::FindFirstByHandle(int32_t handle, KindFilter kinds,
                                                           uint32_t* key) {
    // std::map iterates in ascending key order, so "first" means lowest key; after a wrap-around,
    // a newer record with a low key comes before older ones with high keys.
    for (auto& [k, record] : owner_.records_) {
        if (record->handle == handle && kinds.Matches(record->kind)) {
            if (key != nullptr) *key = k;
            return record.get();
        }
    }
    return nullptr;
}

std::unique_ptr<PendingRequest> PendingRequests::Locked::Remove(uint32_t key) {
    auto it = owner_.records_.find(key);
    if (it == owner_.records_.end()) return nullptr;
    std::unique_ptr<PendingRequest> record = std::move(it->second);
    owner_.records_.erase(it);
    // Wakes WaitUntilNone callers so they check again whether any matching kinds remain.
    owner_.removed_.notify_all();
    return record;
}

uint32_t PendingRequests::TakeKeyLocked() {
    // Terminates: a map holding every one of the 2^32 - 3 usable keys cannot exist in memory.
    for (;;) {
        uint32_t key = nextRequestKey_;
        nextRequestKey_ = key + 1;
        // Example: with the counter at 0xFFFFFFFF, that key is tried and the counter overflows to
        // 0, which is below kFirstKey, so it becomes 2. From 999, key 999 is taken and the next
        // call finds 1000 Reserved and moves on to 1001.
        if (nextRequestKey_ < kFirstKey) nextRequestKey_ = kFirstKey;
        if (!Reserved(key) && records_.count(key) == 0) return key;
    }
}

uint32_t PendingRequests::Add(std::unique_ptr<PendingRequest> record) {
    return Lock().Add(std::move(record));
}

std::optional<PendingRequests::Entry> PendingRequests::Find(uint32_t key) const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    // The Entry copies the whole PendingRequest, so the caller keeps valid data after the lock is
    // released.
    return Entry{key, *it->second};
}

std::optional<PendingRequests::Entry> PendingRequests::FindFirstByHandle(int32_t handle,
                                                                         KindFilter kinds) const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const auto& [key, record] : records_) {
        if (record->handle == handle && kinds.Matches(record->kind)) return Entry{key, *record};
    }
    return std::nullopt;
}

std::unique_ptr<PendingRequest> PendingRequests::Remove(uint32_t key) {
    return Lock().Remove(key);
}

std::unique_ptr<PendingRequest> PendingRequests::RemoveFirstByHandle(int32_t handle,
                                                                     KindFilter kinds,
                                                                     uint32_t* key) {
    // One Locked is held across the find and the remove, so another thread cannot remove the
    // record in between.
    Locked locked = Lock();
    uint32_t found = 0;
    // found starts at reserved key 0 but is only used after a successful find has written it.
    if (locked.FindFirstByHandle(handle, kinds, &found) == nullptr) return nullptr;
    if (key != nullptr) *key = found;
    return locked.Remove(found);
}

std::map<uint32_t, std::unique_ptr<PendingRequest>>::iterator
PendingRequests::FirstWaitingForLogonLocked(int32_t logonId) {
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->second->waitsForLogon && it->second->handle == logonId) return it;
    }
    return records_.end();
}

std::optional<PendingRequests::Entry> PendingRequests::FindFirstWaitingForLogon(
    int32_t logonId) const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const auto& [key, record] : records_) {
        if (record->waitsForLogon && record->handle == logonId) return Entry{key, *record};
    }
    return std::nullopt;
}

std::unique_ptr<PendingRequest> PendingRequests::RemoveFirstWaitingForLogon(int32_t logonId,
                                                                            uint32_t* key) {
    Locked locked = Lock();
    // The helper works on the raw map; its requirement is met because locked holds pendingLock_
    // here.
    auto it = FirstWaitingForLogonLocked(logonId);
    if (it == records_.end()) return nullptr;
    if (key != nullptr) *key = it->first;
    return locked.Remove(it->first);
}

bool PendingRequests::AnyLocked(KindFilter kinds) const {
    for (const auto& [key, record] : records_) {
        if (kinds.Matches(record->kind)) return true;
    }
    return false;
}

bool PendingRequests::WaitUntilNone(KindFilter kinds,
                                    std::chrono::steady_clock::time_point deadline,
                                    const std::atomic<bool>* stop) const {
    std::unique_lock<std::mutex> hold(pendingLock_);
    // The predicate is checked before sleeping and on every wake, so spurious wakes are harmless.
    // A stop flag set without a removal or WakeWaiters is only seen at the deadline.
    removed_.wait_until(hold, deadline,
                        [&] { return !AnyLocked(kinds) || (stop != nullptr && stop->load()); });
    // The result is computed again instead of taken from wait_until, so a stop wake returns false
    // while matching records remain.
    return !AnyLocked(kinds);
}

void PendingRequests::WakeWaiters() const {
    // Notifying under the lock means a waiter between its stop check and its sleep cannot miss
    // this wake.
    std::lock_guard<std::mutex> hold(pendingLock_);
    removed_.notify_all();
}

bool PendingRequests::SetHandle(uint32_t key, int32_t handle) {
    Locked locked = Lock();
    PendingRequest* record = locked.Find(key);
    if (record == nullptr) return false;
    record->handle = handle;
    return true;
}

std::vector<std::unique_ptr<PendingRequest>> PendingRequests::RemoveAll() {
    std::lock_guard<std::mutex> hold(pendingLock_);
    std::vector<std::unique_ptr<PendingRequest>> out;
    out.reserve(records_.size());
    // Records are moved out in key order before clear(), so the returned vector owns every one of
    // them.
    for (auto& [key, record] : records_) out.push_back(std::move(record));
    records_.clear();
    removed_.notify_all();
    return out;
}

size_t PendingRequests::Size() const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    return records_.size();
}

uint32_t PendingRequests::NextKey() const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    return nextRequestKey_;
}

void PendingRequests::SetNextKeyForTesting(uint32_t key) {
    std::lock_guard<std::mutex> hold(pendingLock_);
    nextRequestKey_ = key;
}

}  // namespace kestrel
