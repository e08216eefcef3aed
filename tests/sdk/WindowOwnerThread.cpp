// Without a window system the posted messages run on the posting thread: the owner thread only
// registers, waits and unregisters.
#include "tests/sdk/WindowOwnerThread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrel::test {

struct WindowOwnerThread::Loop {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool quit = false;
    std::thread thread;
};

WindowOwnerThread::WindowOwnerThread(std::function<void()> start, std::function<void()> stop)
    : loop_(std::make_unique<Loop>()) {
    Loop& loop = *loop_;
    loop.thread = std::thread([&loop, start = std::move(start), stop = std::move(stop)] {
        start();
        std::unique_lock lock(loop.mutex);
        loop.started = true;
        loop.changed.notify_all();
        loop.changed.wait(lock, [&loop] { return loop.quit; });
        lock.unlock();
        stop();
    });
    std::unique_lock lock(loop.mutex);
    loop.changed.wait(lock, [&loop] { return loop.started; });
}

WindowOwnerThread::~WindowOwnerThread() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->quit = true;
        loop_->changed.notify_all();
    }
    loop_->thread.join();
}

}  // namespace kestrel::test
