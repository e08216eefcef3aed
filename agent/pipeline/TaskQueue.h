#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "agent/pipeline/AgentTask.h"

namespace kestrel {

// The FIFO of host requests between the window thread, which appends, and the single worker,
// which takes from the head. queueMutex_ guards the list and its count; queueEvent_ is an
// auto-reset event set once after every insertion, so several insertions may leave it set only
// once: the worker therefore waits only when the count is 0 and takes one task per wake-up or
// pass.
//
// The queue holds at most its capacity (kMaxQueuedTasks unless a test chooses): a host that sends
// requests faster than the recorder serves them would otherwise grow it without end, and a
// request that waits behind a thousand others (many minutes at a capture a second) is stale by
// the time it is taken. Enqueue refuses a task beyond the capacity; the stop request's wake-up is
// always taken.
//
// Ownership: a task belongs to the queue from Enqueue until Take hands it out or DropAll
// deletes it.
class TaskQueue {
  public:
    using TaskPtr = std::unique_ptr<AgentTask>;

    static constexpr uint32_t kMaxQueuedTasks = 1000;

    explicit TaskQueue(uint32_t capacity = kMaxQueuedTasks) : capacity_(capacity) {}
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Appends at the tail and signals the event; false, deleting the task, when the queue is
    // full. Constant time; any thread.
    bool Enqueue(TaskPtr task);
    // Puts task at the head and signals the event: the stop request's wake-up, which a waiting
    // worker must reach before any request still queued.
    void EnqueueFront(TaskPtr task);

    // The worker's step: waits for the event when the queue is empty (without a time limit and
    // without polling), then takes the head. nullptr when the list is still empty after the
    // wait (an event left set by insertions already taken); the caller then loops.
    TaskPtr WaitAndTake();

    // Deletes every queued task without running it; returns how many there were.
    size_t DropAll();

    uint32_t Count() const;
    uint32_t Capacity() const { return capacity_; }

  private:
    void SignalLocked();

    const uint32_t capacity_;
    mutable std::mutex queueMutex_;
    std::condition_variable queueWake_;
    bool queueEvent_ = false;   // GUARDED_BY(queueMutex_); auto-reset
    std::list<TaskPtr> tasks_;  // GUARDED_BY(queueMutex_)
    uint32_t taskCount_ = 0;    // GUARDED_BY(queueMutex_)
};

}  // namespace kestrel
