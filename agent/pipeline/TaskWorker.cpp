/*
 * Runs a single worker thread that takes tasks from the TaskQueue and dispatches each one. Video
 * tasks go to the clip handler, or are refused while the shared isNormal flag is 0; snapshot tasks
 * go to the snapshot handler. Start launches Run on a new thread. StopWorker sets stopState_ to 1,
 * wakes the worker with an empty task at the head of the queue, waits on stoppedWake_ until Run
 * stores 2, and then joins the thread. An exception from a handler is logged for that task only
 * and never ends the loop.
 */
#include "agent/pipeline/TaskWorker.h"

#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/OutgoingRecords.h"
#include "platform/CodePage.h"
#include "platform/Diagnostics.h"

namespace kestrel {

TaskWorker::TaskWorker(TaskQueue& queue, HostLink& host, const std::atomic<int>& isNormal,
                       DailyLog& log)
    : queue_(queue),
      host_(host),
      isNormal_(isNormal),
      log_(log),
      snapshotMissingFormat_(Ansi("抓图功能不可用,刷卡请求未处理,实名卡号:%s")),
      clipMissingFormat_(Ansi("视频下载功能不可用,视频请求未处理,标识:%d,卡号:%s")),
      handlerFailedFormat_(Ansi("任务处理异常,实名卡号:%s,原因:%s")) {}

TaskWorker::~TaskWorker() {
    StopWorker();
}

bool TaskWorker::Start() {
    // After StopWorker, stopState_ stays at 2, so a worker that has been stopped, even one that
    // never started, can never be started.
    if (started_ || stopState_.load() != 0) return false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    return true;
}

void TaskWorker::Run() {
    while (stopState_.load() == 0) {
        TaskQueue::TaskPtr task = queue_.WaitAndTake();
        // A null task is skipped, and stopState_ is checked again before the next wait.
        if (!task) continue;
        Dispatch(*task);
        task.reset();
    }
    // Run stores 2 and sets the event under stopMutex_, the mutex StopWorker waits with, so
    // StopWorker cannot miss the notification.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopState_.store(2);
    workerStoppedEvent_ = true;
    stoppedWake_.notify_all();
}

void TaskWorker::Dispatch(const AgentTask& task) {
    try {
        if (task.IsVideo()) {
            // isNormal_ is read for each task, so a heartbeat change takes effect at the next
            // video task.
            if (isNormal_.load() == 0) {
                RefuseVideo(task);
            } else if (retrieveClip_) {
                retrieveClip_(task);
            } else {
                log_.Append(DailyLog::kWarning, clipMissingFormat_.c_str(), task.certType,
                            FieldText(task.cardNo).c_str());
            }
        } else if (task.IsSnapshot()) {
            if (captureSnapshot_) {
                captureSnapshot_(task);
            } else {
                log_.Append(DailyLog::kWarning, snapshotMissingFormat_.c_str(),
                            FieldText(task.cardNo).c_str());
            }
        }
    } catch (const std::exception& e) {
        // A handler that throws loses its own request only; the worker goes on with the next.
        log_.Append(DailyLog::kError, handlerFailedFormat_.c_str(), FieldText(task.cardNo).c_str(),
                    e.what());
    }
}

void TaskWorker::RefuseVideo(const AgentTask& task) {
    Diagnostics::Say("video request " + std::to_string(task.certType) +
                     " refused: the central server's last heartbeat reply says this agent is not "
                     "normal; video requests are served again once a reply says it is");
    const VideoRecord refusal = VideoRefusalFor(task);
    // Send finds the host window first and sends nothing when it is missing.
    host_.Send(kVideoResult, &refusal, sizeof refusal);
}

void TaskWorker::StopWorker() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopState_.load() == 0) {
            stopState_.store(1);
            // Dispatch ignores the empty task because it is neither video nor snapshot. It only
            // unblocks WaitAndTake, so the loop can see state 1 and exit.
            queue_.EnqueueFront(std::make_unique<AgentTask>());
        }
        if (!started_) {
            // No worker ever ran: nothing to wait for; it can never start now.
            stopState_.store(2);
            return;
        }
    }
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (stopState_.load() != 2) {
        // workerStoppedEvent_ is cleared after each wake, so it works like an auto-reset event,
        // and the outer loop ends only on state 2.
        stoppedWake_.wait(lock, [this] { return workerStoppedEvent_; });
        workerStoppedEvent_ = false;
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
}

}  // namespace kestrel
