/*
 * Drives a window thread by polling on whichever thread calls RunUntil: Post queues tasks under
 * postedLock_ and wakes a waiting RunUntil, while the timer map is touched only by that thread.
 * Each turn serves thread messages, then runs one posted task if there is one, else fires the
 * earliest due timer through the handler, else sleeps until a post, the next due time, the
 * deadline or 5 ms.
 */
#include "tests/support/LoopWindowThread.h"

#include <algorithm>

#include "tests/support/ThreadMessages.h"

namespace kestrel::test {

void LoopWindowThread::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        posted_.push_back(std::move(task));
    }
    postedWake_.notify_one();
}

// A negative period counts as 0, so such a timer is due again right after each firing; starting an
// id that already exists replaces its period and due time, and the call always returns true.
bool LoopWindowThread::StartTimer(uint32_t id, int periodMs) {
    const std::chrono::milliseconds period(std::max(periodMs, 0));
    timers_[id] = Timer{period, Clock::now() + period};
    return true;
}

void LoopWindowThread::StopTimer(uint32_t id) {
    timers_.erase(id);
}

bool LoopWindowThread::TimerActive(uint32_t id) const {
    return timers_.count(id) != 0;
}

bool LoopWindowThread::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= end) return done();
        DispatchThreadMessages();
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(postedLock_);
            if (!posted_.empty()) {
                task = std::move(posted_.front());
                posted_.pop_front();
            }
        }
        if (task) {
            task();
            continue;
        }
        auto next = std::min_element(
            timers_.begin(), timers_.end(),
            [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
        // Of the timers, only the one with the earliest due time is checked each turn, and at most
        // one timer fires before posted tasks are looked at again.
        if (next != timers_.end() && next->second.due <= now) {
            const uint32_t id = next->first;
            // The next due time is set before the handler runs, so a handler that stops or
            // restarts this timer keeps its own change; it counts from now, so a late timer fires
            // once instead of catching up.
            next->second.due = now + next->second.period;
            if (handler_) handler_(id);  // may start or stop timers, this one included
            continue;
        }
        // Example: deadline in 100 ms and a timer due in 2 ms gives a wait of at most 2 ms; with
        // no timers the 5 ms cap bounds how late thread messages are served.
        Clock::time_point wakeAt = std::min(end, now + std::chrono::milliseconds(5));
        if (next != timers_.end()) wakeAt = std::min(wakeAt, next->second.due);
        std::unique_lock<std::mutex> lock(postedLock_);
        postedWake_.wait_until(lock, wakeAt, [this] { return !posted_.empty(); });
    }
    return true;
}

}  // namespace kestrel::test
