#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRequestIntake.h"
#include "agent/pipeline/TaskQueue.h"
#include "agent/pipeline/TaskWorker.h"
#include "platform/HostLink.h"

namespace kestrel {

// The task pipeline as the application owns it: the queue, its single worker and the intake of
// host messages.
//
//   start-up:  SetCaptureSnapshot / SetRetrieveClip (device access), then Start()  (step 11)
//   running:   OnCopyData from the main window's CopyData handler (window thread)
//   shutdown:  StopWorker() (step 3), later DropQueued() (step 5); Stop() does both at once
//
// REQUIRES: host and isNormal outlive the pipeline.
class TaskPipeline {
  public:
    using TaskHandler = TaskWorker::TaskHandler;

    TaskPipeline(HostLink& host, const std::atomic<int>& isNormal,
                 DailyLog& log = DailyLog::Instance());
    // Stops the worker and drops what is still queued.
    ~TaskPipeline();
    TaskPipeline(const TaskPipeline&) = delete;
    TaskPipeline& operator=(const TaskPipeline&) = delete;

    // REQUIRES: before Start.
    void SetCaptureSnapshot(TaskHandler handler) { worker_.SetCaptureSnapshot(std::move(handler)); }
    void SetRetrieveClip(TaskHandler handler) { worker_.SetRetrieveClip(std::move(handler)); }

    // Starts the worker thread; false when it cannot be created (requests then stay queued and
    // shutdown does not wait for it).
    bool Start() { return worker_.Start(); }
    // Waits until the worker has finished its current task and stopped.
    void StopWorker() { worker_.StopWorker(); }
    // Deletes the tasks still queued, unanswered; returns how many.
    size_t DropQueued() { return queue_.DropAll(); }
    void Stop();

    // The host message handler; see HostRequestIntake.
    int OnCopyData(uint32_t code, const void* data, size_t size) {
        return intake_.OnCopyData(code, data, size);
    }
    bool Enqueue(std::unique_ptr<AgentTask> task) { return queue_.Enqueue(std::move(task)); }

    TaskQueue& Queue() { return queue_; }
    TaskWorker& Worker() { return worker_; }

  private:
    TaskQueue queue_;
    TaskWorker worker_;
    HostRequestIntake intake_;
};

}  // namespace kestrel
