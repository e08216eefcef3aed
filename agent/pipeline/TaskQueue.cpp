/*
 * A bounded FIFO built from one mutex, a condition variable and a boolean flag that every
 * insertion sets. Enqueue keeps to the capacity and EnqueueFront does not. WaitAndTake sleeps only
 * when the count is 0 and clears the flag on waking.
 */
#include "agent/pipeline/TaskQueue.h"

namespace kestrel {

bool TaskQueue::Enqueue(TaskPtr task) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (taskCount_ < capacity_) {
            tasks_.push_back(std::move(task));
            ++taskCount_;
            SignalLocked();
            return true;
        }
    }
    return false;  // task is deleted here, outside the lock
}

// No capacity check, so the stop wake-up gets in even when the queue is full.
void TaskQueue::EnqueueFront(TaskPtr task) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    tasks_.push_front(std::move(task));
    ++taskCount_;
    SignalLocked();
}

void TaskQueue::SignalLocked() {
    queueEvent_ = true;
    queueWake_.notify_one();
}

TaskQueue::TaskPtr TaskQueue::WaitAndTake() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (taskCount_ == 0) {
        queueWake_.wait(lock, [this] { return queueEvent_; });
        queueEvent_ = false;  // auto-reset: one wait consumes one signal
    }
    // Empty here after a wake-up whose flag was set by insertions already taken on earlier passes.
    if (tasks_.empty()) return nullptr;
    TaskPtr task = std::move(tasks_.front());
    tasks_.pop_front();
    --taskCount_;
    return task;
}

size_t TaskQueue::DropAll() {
    std::list<TaskPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The swap empties the list in constant time under the lock.
        dropped.swap(tasks_);
        taskCount_ = 0;
    }
    return dropped.size();  // deleted here, outside the lock
}

uint32_t TaskQueue::Count() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return taskCount_;
}

}  // namespace kestrel
