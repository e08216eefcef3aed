/*
 * Runs posted tasks and numbered repeating timers on this object's thread. Post queues a functor
 * on the object's event loop. Each id keeps one QTimer in timers_, made on its first start and
 * reused after that. Every timeout calls the single shared handler with that id. Timers must be
 * started and stopped on the object's thread.
 */
#include "platform/linux/QtWindowThread.h"

#include <QThread>

namespace kestrel {

QtWindowThread::QtWindowThread(QObject* parent) : QObject(parent) {}

QtWindowThread::~QtWindowThread() = default;

void QtWindowThread::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

bool QtWindowThread::StartTimer(uint32_t id, int periodMs) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer.get(), &QTimer::timeout, this, [this, id] {
            // The handler is read at each tick, so it can be set after the timer starts; with none
            // set, ticks do nothing.
            if (handler_) handler_(id);
        });
    }
    // A negative period is taken as 0, which fires on every pass of the event loop.
    timer->start(periodMs < 0 ? 0 : periodMs);
    return timer->isActive();
}

void QtWindowThread::StopTimer(uint32_t id) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The timer may be stopped from inside its own timeout; delete it later, not under Qt's feet.
    it->second->stop();
    it->second.release()->deleteLater();
    // release() above means this erase does not delete the timer; deleteLater does that.
    timers_.erase(it);
}

bool QtWindowThread::TimerActive(uint32_t id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void QtWindowThread::SetTimerHandler(TimerHandler handler) {
    handler_ = std::move(handler);
}

}  // namespace kestrel
