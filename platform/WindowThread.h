#pragma once

#include <cstdint>
#include <functional>

namespace kestrel {

// The window thread of the main window: where window timers run and where other threads hand
// work by posting (never by a call that waits for the window, since shutdown waits for those
// threads on the window thread).
//
// Timer ids are the agent's own (1 hides the window, 1000 the reminder, clip keys from 2); a
// started timer fires repeatedly with its period until stopped, calling the timer handler with
// its id on the window thread.
class WindowThread {
  public:
    using TimerHandler = std::function<void(uint32_t id)>;

    virtual ~WindowThread() = default;

    // Runs task on the window thread later. Callable from any thread; never blocks.
    virtual void Post(std::function<void()> task) = 0;

    // REQUIRES: called on the window thread. Starting a running id restarts it with the new
    // period. Returns whether the timer runs.
    virtual bool StartTimer(uint32_t id, int periodMs) = 0;
    // REQUIRES: called on the window thread. Stopping an unknown id does nothing.
    virtual void StopTimer(uint32_t id) = 0;
    virtual bool TimerActive(uint32_t id) const = 0;

    // Set once before any timer starts. REQUIRES: called on the window thread.
    virtual void SetTimerHandler(TimerHandler handler) = 0;
};

}  // namespace kestrel
