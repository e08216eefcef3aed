/*
 * Each task gets a heap Worker in a mutex-guarded list; its thread marks the Worker ended when the
 * task returns. Run joins and drops ended Workers before adding one; StopAll raises the flag,
 * takes the whole list and joins it.
 */
#include "sdk/common/BackgroundTasks.h"

namespace kestrel::recorder {

void BackgroundTasks::Run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    ReapLocked();
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    workers_.push_back(std::move(worker));
    // w stays valid for the thread: its node is erased only after the join.
    w->thread = std::thread([w, task = std::move(task)] {
        task();
        w->ended = true;
    });
}

void BackgroundTasks::ReapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->ended.load()) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundTasks::StopAll() {
    cancel_ = true;
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are joined after the lock is released.
        workers.swap(workers_);
    }
    for (auto& w : workers) w->thread.join();
}

}  // namespace kestrel::recorder
