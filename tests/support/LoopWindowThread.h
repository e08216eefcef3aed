#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/WindowThread.h"

namespace kestrel::test {

// A window thread without a window toolkit: the thread that calls RunUntil is the window thread
// while it does. Posted calls run in the order they came, each before any timer that is due;
// a timer fires with its period from its start (or its last firing) until it is stopped. The
// thread's own window messages (Windows) are served between calls, at most 5 ms after they came.
class LoopWindowThread : public WindowThread {
  public:
    void Post(std::function<void()> task) override;
    bool StartTimer(uint32_t id, int periodMs) override;
    void StopTimer(uint32_t id) override;
    bool TimerActive(uint32_t id) const override;
    void SetTimerHandler(TimerHandler handler) override { handler_ = std::move(handler); }

    // Runs posted calls and due timers on the calling thread until done() holds or timeoutMs has
    // passed; returns done(). done() is asked between two calls.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    std::mutex postedLock_;
    std::condition_variable postedWake_;
    std::deque<std::function<void()>> posted_;  // GUARDED_BY(postedLock_)
    std::map<uint32_t, Timer> timers_;          // window thread only
    TimerHandler handler_;
};

}  // namespace kestrel::test
