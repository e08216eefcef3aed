/*
 * Runs the agent's window tasks and numbered timers on the Qt thread that owns this object. Posted
 * tasks go through QueuedCalls, and each id gets one QTimer, created on its first start and reused
 * until StopTimer deletes it. Every timeout calls the one shared handler with that timer's id.
 */
#include "platform/linux/DesktopWindowThread.h"

#include <QThread>

namespace kestrel {

DesktopWindowThread::DesktopWindowThread(QObject* parent) : QObject(parent) {}

DesktopWindowThread::~DesktopWindowThread() = default;

void DesktopWindowThread::Post(std::function<void()> task) {
    posted_.Post(std::move(task));
}

bool DesktopWindowThread::StartTimer(uint32_t id, int periodMs) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer.get(), &QTimer::timeout, this, [this, id] {
            if (handler_) handler_(id);
        });
    }
    // A negative period runs as 0, and starting a running timer restarts it with the new period.
    timer->start(periodMs < 0 ? 0 : periodMs);
    return timer->isActive();
}

void DesktopWindowThread::StopTimer(uint32_t id) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The timer may be stopped from inside its own timeout; delete it later, not under Qt's feet.
    it->second->stop();
    // release hands the timer to deleteLater before erase, so the map does not delete it as well.
    it->second.release()->deleteLater();
    timers_.erase(it);
}

bool DesktopWindowThread::TimerActive(uint32_t id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void DesktopWindowThread::SetTimerHandler(TimerHandler handler) {
    handler_ = std::move(handler);
}

}  // namespace kestrel
