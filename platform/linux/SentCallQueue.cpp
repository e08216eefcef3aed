#include "platform/linux/SentCallQueue.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/linux/QueuedCalls.h"

namespace kestrel {
namespace {

// The drains posted to the application's thread. Made on first use, on whichever thread, and
// handed to the application's thread; never destroyed, since a call may be pushed while the
// process ends.
QueuedCalls& ApplicationCalls(QCoreApplication* app) {
    static QueuedCalls* const calls = [app] {
        auto* made = new QueuedCalls;
        made->moveToThread(app->thread());
        return made;
    }();
    return *calls;
}

}  // namespace

SentCallQueue& SentCallQueue::Instance() {
    static SentCallQueue queue;
    return queue;
}

void SentCallQueue::BindWindowThread() {
    Q_ASSERT(QCoreApplication::instance() != nullptr &&
             QThread::currentThread() == QCoreApplication::instance()->thread());
    std::lock_guard<std::mutex> lock(queueLock_);
    windowThread_ = std::this_thread::get_id();
}

bool SentCallQueue::OnWindowThread() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return windowThread_ == std::this_thread::get_id();
}

void SentCallQueue::Push(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        calls_.push_back(std::move(call));
        // One posted drain at a time: it runs everything queued until it gets there.
        post = app != nullptr && !drainPosted_;
        if (post) drainPosted_ = true;
    }
    wake_.notify_all();
    if (post) ApplicationCalls(app).Post([this] { RunPending(); });
}

void SentCallQueue::RunPending() {
    std::unique_lock<std::mutex> lock(queueLock_);
    drainPosted_ = false;
    while (!calls_.empty()) {
        std::function<void()> call = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        call();
        lock.lock();
    }
}

void SentCallQueue::WaitRunning(const std::function<bool()>& finished) {
    std::unique_lock<std::mutex> lock(queueLock_);
    for (;;) {
        while (!calls_.empty()) {
            std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            lock.unlock();
            call();
            lock.lock();
        }
        if (finished()) return;
        wake_.wait(lock);
    }
}

void SentCallQueue::Notify() {
    { std::lock_guard<std::mutex> lock(queueLock_); }
    wake_.notify_all();
}

}  // namespace kestrel
