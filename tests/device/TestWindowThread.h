#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowThread.h"

namespace kestrel::test {

// The agent's own window thread of this build on the calling thread, which becomes the window
// thread (DesktopWindowThread): Qt's event loop on Linux, a hidden Win32 window on Windows. Vendor
// notifications posted to a window of this thread, posted work and window timers all run while the
// thread pumps its events (PumpUntil).
//
// REQUIRES: constructed, used and destroyed on one thread.
class TestWindowThread : public WindowThread {
  public:
    TestWindowThread();
    ~TestWindowThread() override;
    TestWindowThread(const TestWindowThread&) = delete;
    TestWindowThread& operator=(const TestWindowThread&) = delete;

    void Post(std::function<void()> task) override { thread_->Post(std::move(task)); }
    bool StartTimer(uint32_t id, int periodMs) override {
        return thread_->StartTimer(id, periodMs);
    }
    void StopTimer(uint32_t id) override { thread_->StopTimer(id); }
    bool TimerActive(uint32_t id) const override { return thread_->TimerActive(id); }
    void SetTimerHandler(TimerHandler handler) override {
        thread_->SetTimerHandler(std::move(handler));
    }

  private:
    struct Parts;  // the build's window thread and what it runs on
    std::unique_ptr<Parts> parts_;
    WindowThread* thread_ = nullptr;
};

// Runs the calling thread's events (posted work, window timers, window messages) until cond
// holds or timeoutMs has passed; returns cond(). cond is asked at least every 10 ms.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs);

}  // namespace kestrel::test
