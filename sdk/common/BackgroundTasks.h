#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel::recorder {

// Library work that completes later (a logon, a stream connection): each task runs on a thread of
// its own, so a late answer of one recorder request never delays another. Finished threads are
// joined on the next Run; StopAll raises the cancel flag and joins every thread.
class BackgroundTasks {
  public:
    BackgroundTasks() = default;
    ~BackgroundTasks() { StopAll(); }
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs task on a new thread. Tasks watch cancel() and give up soon after it is raised.
    void Run(std::function<void()> task);
    // REQUIRES: not called from a task.
    void StopAll();
    // Allows Run again after StopAll.
    void Reset() { cancel_ = false; }
    const std::atomic<bool>* cancel() const { return &cancel_; }

  private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> ended{false};
    };
    void ReapLocked();

    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Worker>> workers_;  // guarded by mutex_
};

}  // namespace kestrel::recorder
