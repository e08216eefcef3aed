#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/device/PendingRequest.h"

namespace kestrel {

// A set of kinds to match in a lookup by handle.
class KindFilter {
  public:
    static constexpr KindFilter Any() { return KindFilter(0xFu); }
    constexpr KindFilter(PendingKind kind) : mask_(1u << static_cast<int>(kind)) {}
    constexpr KindFilter operator|(KindFilter other) const {
        return KindFilter(mask_ | other.mask_);
    }
    constexpr bool Matches(PendingKind kind) const {
        return (mask_ & (1u << static_cast<int>(kind))) != 0;
    }

  private:
    constexpr explicit KindFilter(uint32_t mask) : mask_(mask) {}
    uint32_t mask_;
};

// The requests that wait for a device event, by 32-bit key in ascending order. Used from the
// worker, the window and the dhnetsdk callback threads; every step runs under pendingLock_.
//
// Keys come from nextRequestKey, which starts at 2 and moves on by one per record. A key is also
// the window timer id of a TimerPolledDownload, and the main window owns timer 1 (hiding) and
// 1000 (reminder), so no record ever gets key 0, 1 or 1000: the counter skips them, wraps from
// the top to 2, and skips keys still in use after a wrap-around.
//
// Ownership: the map owns its records. Lookups hand out copies, since another thread may remove
// the record right after; a removal hands the record to the remover, who deletes it when done.
class PendingRequests {
  public:
    static constexpr uint32_t kFirstKey = 2;
    static constexpr uint32_t kHideTimerId = 1;
    static constexpr uint32_t kReminderTimerId = 1000;

    struct Entry {
        uint32_t key = 0;
        PendingRequest record;
    };

    // Several steps under one hold of the lock, e.g. starting a transfer and parking it before
    // the library can report its end. Pointers it returns stay valid while it is held and the
    // record is not removed. Keep no vendor login or logout call inside it: the session lock is
    // taken before this one, never after.
    class Locked {
      public:
        uint32_t Add(std::unique_ptr<PendingRequest> record);
        PendingRequest* Find(uint32_t key);
        // First record in key order whose handle equals handle and whose kind matches; its key
        // goes to *key when given.
        PendingRequest* FindFirstByHandle(int32_t handle, KindFilter kinds, uint32_t* key);
        std::unique_ptr<PendingRequest> Remove(uint32_t key);

      private:
        friend class PendingRequests;
        explicit Locked(PendingRequests& owner) : owner_(owner), hold_(owner.pendingLock_) {}
        PendingRequests& owner_;
        std::unique_lock<std::mutex> hold_;
    };

    PendingRequests() = default;
    PendingRequests(const PendingRequests&) = delete;
    PendingRequests& operator=(const PendingRequests&) = delete;

    Locked Lock() { return Locked(*this); }

    // Parks a record under the next key and returns the key. There is no limit on the count.
    uint32_t Add(std::unique_ptr<PendingRequest> record);
    std::optional<Entry> Find(uint32_t key) const;
    std::optional<Entry> FindFirstByHandle(int32_t handle, KindFilter kinds) const;
    // Null when the key is not (or no longer) parked.
    std::unique_ptr<PendingRequest> Remove(uint32_t key);
    // Removes the first record in key order matching handle and kinds; its key to *key if given.
    std::unique_ptr<PendingRequest> RemoveFirstByHandle(int32_t handle, KindFilter kinds,
                                                        uint32_t* key = nullptr);
    // The first record in key order that waits for the family 3 logon logonId (waitsForLogon),
    // found or removed; its key to *key if given.
    std::optional<Entry> FindFirstWaitingForLogon(int32_t logonId) const;
    std::unique_ptr<PendingRequest> RemoveFirstWaitingForLogon(int32_t logonId,
                                                               uint32_t* key = nullptr);
    // Waits until no record of kinds is parked, until deadline, or until *stop (when given) is
    // set and WakeWaiters called. True when none is parked.
    bool WaitUntilNone(KindFilter kinds, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* stop = nullptr) const;
    // Wakes every WaitUntilNone to look at its stop flag again.
    void WakeWaiters() const;
    // Points a parked record at a new handle (a family 3 download moving from its logon id to
    // its transfer id). False when the key is not parked.
    bool SetHandle(uint32_t key, int32_t handle);
    // Empties the map and hands every record over, in key order.
    std::vector<std::unique_ptr<PendingRequest>> RemoveAll();

    size_t Size() const;
    uint32_t NextKey() const;
    // REQUIRES: nothing parked concurrently. Lets tests reach the wrap-around.
    void SetNextKeyForTesting(uint32_t key);

  private:
    // REQUIRES: pendingLock_ held.
    uint32_t TakeKeyLocked();
    static bool Reserved(uint32_t key) { return key < kFirstKey || key == kReminderTimerId; }

    // REQUIRES: pendingLock_ held.
    bool AnyLocked(KindFilter kinds) const;
    std::map<uint32_t, std::unique_ptr<PendingRequest>>::iterator FirstWaitingForLogonLocked(
        int32_t logonId);

    mutable std::mutex pendingLock_;
    mutable std::condition_variable removed_;                      // notified on every removal
    std::map<uint32_t, std::unique_ptr<PendingRequest>> records_;  // guarded by pendingLock_
    uint32_t nextRequestKey_ = kFirstKey;                          // guarded by pendingLock_
};

}  // namespace kestrel
