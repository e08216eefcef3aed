#include "platform/win32/DesktopWindowThread.h"

#include <utility>

namespace kestrel {

DesktopWindowThread::DesktopWindowThread(Win32Window& window)
    : window_(window), handle_(window.Handle()) {
    handlerToken_ =
        window_.AddHandler([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
            return OnMessage(message, wParam, lParam, result);
        });
}

DesktopWindowThread::~DesktopWindowThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(postLock_);
        open_ = false;
        dropped.swap(posted_);
    }
    dropped.clear();  // outside the lock: a task's captures may post as they go
    for (uint32_t id : timers_) KillTimer(handle_, id);
    timers_.clear();
    window_.RemoveHandler(handlerToken_);
}

void DesktopWindowThread::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(postLock_);
    if (!open_) return;
    posted_.push_back(std::move(task));
    if (wakePending_) return;  // the wake already on its way runs this task too
    // Under the lock, so the destructor cannot run between the check of open_ and the post.
    // A failed post (window gone, message queue full) leaves the task queued for the next wake.
    wakePending_ = PostMessageW(handle_, kRunPostedMessage, 0, 0) != 0;
}

void DesktopWindowThread::RunPosted() {
    std::unique_lock<std::mutex> lock(postLock_);
    wakePending_ = false;
    while (open_ && !posted_.empty()) {
        std::function<void()> task = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        task();  // may post, start timers, or run a modal loop that dispatches further wakes
        lock.lock();
    }
}

bool DesktopWindowThread::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == kRunPostedMessage) {
        RunPosted();
        *result = 0;
        return true;
    }
    // WM_TIMER with an lParam is a timer procedure's, not one of the window's timers. A WM_TIMER
    // already queued when its timer was stopped is dropped (KillTimer leaves it in the queue).
    if (message == WM_TIMER && lParam == 0) {
        const auto id = static_cast<uint32_t>(wParam);
        if (wParam != id || timers_.count(id) == 0) return false;
        if (handler_) handler_(id);
        *result = 0;
        return true;
    }
    return false;
}

bool DesktopWindowThread::StartTimer(uint32_t id, int periodMs) {
    if (id == 0 || !window_.OnWindowThread()) return false;
    // Below USER_TIMER_MINIMUM the system uses the minimum itself.
    const UINT period = periodMs < 0 ? 0u : static_cast<UINT>(periodMs);
    if (SetTimer(handle_, id, period, nullptr) == 0) {
        timers_.erase(id);
        KillTimer(handle_, id);
        return false;
    }
    timers_.insert(id);
    return true;
}

void DesktopWindowThread::StopTimer(uint32_t id) {
    if (timers_.erase(id) == 0) return;
    KillTimer(handle_, id);
}

bool DesktopWindowThread::TimerActive(uint32_t id) const {
    return timers_.count(id) != 0;
}

void DesktopWindowThread::SetTimerHandler(TimerHandler handler) {
    handler_ = std::move(handler);
}

}  // namespace kestrel
