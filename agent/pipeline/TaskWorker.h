#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agent/log/DailyLog.h"
#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/TaskQueue.h"
#include "platform/HostLink.h"

namespace kestrel {

// The single worker thread: takes the queued tasks one by one in arrival order and hands each to
// device access, then deletes it.
//
//   video task (endTime != 0): RetrieveClip while the IsNormal flag is 1; otherwise refused at
//       once with a VideoResult (identifier 0, card "0000", file "00000", the requested start and
//       end, every other byte 0) when the host window exists;
//   snapshot task (endTime 0, certNo not empty): CaptureSnapshot;
//   empty task: nothing.
//
// CaptureSnapshot and RetrieveClip are set by device access before Start. A task whose handler
// is not set is not carried out: a Warning line says so and the host gets no answer (device
// access is absent, there is no result to give).
//
// Stop handshake (stopState_ 0 running, 1 stop requested, 2 stopped): StopWorker asks, wakes the
// worker with an empty task at the head of the queue and waits until the worker reports that it
// has stopped. stopState_ is looked at only between tasks, so a running task is finished first;
// tasks still queued stay in the queue for shutdown to drop.
//
// Lock order: stopMutex_ before the queue's lock (StopWorker); the worker never holds both.
class TaskWorker {
  public:
    // Takes the task it is given; must not keep a reference to it after returning (work that
    // ends later keeps its own copy).
    using TaskHandler = std::function<void(const AgentTask& task)>;

    // isNormal is owned by the application (1 at start, written by the heartbeat thread).
    TaskWorker(TaskQueue& queue, HostLink& host, const std::atomic<int>& isNormal, DailyLog& log);
    // Runs StopWorker if the worker is still running.
    ~TaskWorker();
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;

    // REQUIRES: before Start.
    void SetCaptureSnapshot(TaskHandler handler) { captureSnapshot_ = std::move(handler); }
    void SetRetrieveClip(TaskHandler handler) { retrieveClip_ = std::move(handler); }

    // Starts the worker thread (once per object). False when it was started before, was
    // stopped, or the thread cannot be created.
    bool Start();

    // Asks the worker to stop and waits without a time limit until it has: a task it is running
    // is finished first. Returns at once for a worker that never started. Idempotent.
    // REQUIRES: called from one thread (the window thread), not from a task handler.
    void StopWorker();

    // 0 running, 1 stop requested, 2 stopped.
    int StopState() const { return stopState_.load(); }

  private:
    void Run();
    void Dispatch(const AgentTask& task);
    void RefuseVideo(const AgentTask& task);

    TaskQueue& queue_;
    HostLink& host_;
    const std::atomic<int>& isNormal_;
    DailyLog& log_;
    TaskHandler captureSnapshot_;
    TaskHandler retrieveClip_;
    const std::string snapshotMissingFormat_;
    const std::string clipMissingFormat_;
    const std::string handlerFailedFormat_;

    std::thread thread_;
    bool started_ = false;           // window thread only
    std::atomic<int> stopState_{0};  // changed under stopMutex_, read between tasks without
    std::mutex stopMutex_;
    std::condition_variable stoppedWake_;
    bool workerStoppedEvent_ = false;  // GUARDED_BY(stopMutex_); auto-reset
};

}  // namespace kestrel
