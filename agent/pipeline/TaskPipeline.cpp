/*
 * Owns the queue, worker and intake; Stop runs on destruction too.
 */
#include "agent/pipeline/TaskPipeline.h"

namespace kestrel {

TaskPipeline::TaskPipeline(HostLink& host, const std::atomic<int>& isNormal, DailyLog& log)
    : worker_(queue_, host, isNormal, log), intake_(queue_, log) {}

TaskPipeline::~TaskPipeline() {
    Stop();
}

// Worker stops before the queue is emptied.
void TaskPipeline::Stop() {
    worker_.StopWorker();
    queue_.DropAll();
}

}  // namespace kestrel
