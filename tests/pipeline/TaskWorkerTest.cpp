/*
 * Tests TaskWorker, TaskPipeline and TaskQueue. Tasks go into a TaskQueue, and the worker's own
 * thread hands each one to the snapshot handler or the clip handler. A Recorder stands in for
 * those handlers, so a test can see the order of tasks and can hold one task in the middle of its
 * run. When isNormal is cleared, video tasks are refused and answered through the
 * RecordingHostLink; when no handlers are set, tasks are only written to the DailyLog as warnings.
 * The stop tests check StopState, the wake-up task that a stop leaves at the queue's head, and
 * that queued requests are left for DropAll.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/TaskPipeline.h"
#include "agent/pipeline/TaskWorker.h"
#include "platform/CodePage.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// A snapshot request: a card number plus a certificate number, because the worker skips swipes
// that have no certificate (see EmptyTasksAndSwipesWithoutCertificateDoNothing).
std::unique_ptr<AgentTask> SnapshotTask(const std::string& card) {
    auto t = std::make_unique<AgentTask>();
    CopyField(t->cardNo, card);
    CopyField(t->certNo, std::string("110101199003077777"));
    t->startTime = 1000;
    return t;
}

// A video request recorded under its card "6222"; certType carries the number that the warning
// line prints when no clip handler is set (9 in WithoutDeviceAccessTasksAreLoggedAndNotAnswered).
std::unique_ptr<AgentTask> VideoTask(int id, uint32_t start, uint32_t end) {
    auto t = std::make_unique<AgentTask>();
    CopyField(t->cardNo, std::string("6222"));
    t->certType = id;
    t->startTime = start;
    t->endTime = end;
    return t;
}

// What the worker handed out, in order, and a gate that can hold a task in progress.
class Recorder {
  public:
    // Each call records "kind:card", sets running_ and wakes any waiters, then blocks while Hold
    // has closed the gate. The wait gives up the mutex, so Release and the Wait methods can still
    // run while a task is held.
    TaskWorker::TaskHandler Handler(const char* kind) {
        return [this, kind](const AgentTask& task) {
            std::unique_lock<std::mutex> lock(mutex_);
            seen_.push_back(std::string(kind) + ":" + FieldText(task.cardNo));
            running_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            running_ = false;
        };
    }
    // Closes the gate, so the next handler call stops right after recording itself; a call that is
    // already past its wait is not held.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    // Opens the gate and wakes a held handler; TearDown calls it so that no handler thread is left
    // blocked.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once some handler is inside its call; false if that does not happen within 10 s.
    bool WaitRunning() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return running_; });
    }
    // True once at least n tasks have been recorded and none is still inside its handler, so
    // Seen() is settled when it returns.
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return seen_.size() >= n && !running_; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
    // The gate starts open, so handlers return at once unless Hold is called.
    bool open_ = true;
    // True from the moment a task is recorded until it leaves the handler.
    bool running_ = false;
};

class TaskWorkerTest : public ::testing::Test {
  protected:
    // The code set is switched to GBK so that the worker's log lines match the Ansi() text in the
    // tests; the log is made before the worker because the worker is given *log_.
    void SetUp() override {
        CodePage::SetAnsiCodeSet("GBK");
        log_ = std::make_unique<DailyLog>(dir_.path());
        worker_ = std::make_unique<TaskWorker>(queue_, host_, isNormal_, *log_);
    }
    // Release comes before reset, so a handler still held by Hold can return and the worker's
    // thread is not left blocked while the worker is destroyed.
    void TearDown() override {
        recorder_.Release();
        worker_.reset();
        CodePage::SetAnsiCodeSet("UTF-8");
    }
    // Without this no handlers are set, and the worker only logs each task as a warning (see
    // WithoutDeviceAccessTasksAreLoggedAndNotAnswered).
    void UseRecorder() {
        worker_->SetCaptureSnapshot(recorder_.Handler("snapshot"));
        worker_->SetRetrieveClip(recorder_.Handler("clip"));
    }
    std::vector<std::string> LogLines() { return test::ReadLines(log_->CurrentPath()); }

    test::TempDir dir_;
    TaskQueue queue_;
    test::RecordingHostLink host_;
    // 1 by default; set to 0 to make the worker refuse video tasks.
    std::atomic<int> isNormal_{1};
    std::unique_ptr<DailyLog> log_;
    std::unique_ptr<TaskWorker> worker_;
    Recorder recorder_;
};

TEST_F(TaskWorkerTest, TasksRunOneByOneInArrivalOrder) {
    UseRecorder();
    ASSERT_TRUE(worker_->Start());
    // Holding the first task keeps the worker busy, so the next three are all queued before any of
    // them can be taken.
    recorder_.Hold();
    queue_.Enqueue(SnapshotTask("first"));
    ASSERT_TRUE(recorder_.WaitRunning());
    // Three more arrive while the worker is busy; they follow without waiting for more signals.
    queue_.Enqueue(SnapshotTask("second"));
    queue_.Enqueue(VideoTask(7, 100, 200));
    queue_.Enqueue(SnapshotTask("fourth"));
    recorder_.Release();
    ASSERT_TRUE(recorder_.WaitCount(4));
    // Arrival order is kept across kinds; the video task shows up as clip:6222 because the
    // recorder prints its card number.
    EXPECT_EQ(recorder_.Seen(), (std::vector<std::string>{"snapshot:first", "snapshot:second",
                                                          "clip:6222", "snapshot:fourth"}));
    EXPECT_EQ(queue_.Count(), 0u);
}

TEST_F(TaskWorkerTest, VideoRefusedWhileNotNormal) {
    UseRecorder();
    isNormal_ = 0;
    ASSERT_TRUE(worker_->Start());
    queue_.Enqueue(VideoTask(7, 1425600000, 1425603600));
    queue_.Enqueue(SnapshotTask("after"));  // the refusal does not stop the queue
    ASSERT_TRUE(recorder_.WaitCount(1));
    EXPECT_EQ(recorder_.Seen(), std::vector<std::string>{"snapshot:after"});  // no clip work

    const auto sent = host_.Messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, kVideoResult);
    // The whole record is compared byte for byte, so it starts fully zeroed; only the placeholder
    // card and path texts and the request's own start and end times are set.
    auto expected = test::Zeroed<VideoRecord>();
    std::memcpy(expected.cardNo, "0000", 4);
    std::memcpy(expected.filePath, "00000", 5);
    expected.startTime = 1425600000;
    expected.endTime = 1425603600;
    EXPECT_EQ(sent[0].record, test::Bytes(expected));  // every other byte 0, identifier 0
}

TEST_F(TaskWorkerTest, RefusalWithoutHostSendsNothingAndGoesOn) {
    UseRecorder();
    isNormal_ = 0;
    // With no host present the refusal goes nowhere, yet the snapshot queued after it still runs.
    host_.present = false;
    ASSERT_TRUE(worker_->Start());
    queue_.Enqueue(VideoTask(7, 1, 2));
    queue_.Enqueue(SnapshotTask("after"));
    ASSERT_TRUE(recorder_.WaitCount(1));
    EXPECT_TRUE(host_.Messages().empty());
}

TEST_F(TaskWorkerTest, EmptyTasksAndSwipesWithoutCertificateDoNothing) {
    UseRecorder();
    ASSERT_TRUE(worker_->Start());
    auto noCert = std::make_unique<AgentTask>();
    CopyField(noCert->cardNo, std::string("nocert"));
    queue_.Enqueue(std::move(noCert));
    // A default AgentTask has no card at all; like the swipe without a certificate, it is skipped
    // without a handler call or a host message, and the marker shows the worker got past both.
    queue_.Enqueue(std::make_unique<AgentTask>());
    queue_.Enqueue(SnapshotTask("marker"));
    ASSERT_TRUE(recorder_.WaitCount(1));
    EXPECT_EQ(recorder_.Seen(), std::vector<std::string>{"snapshot:marker"});
    EXPECT_TRUE(host_.Messages().empty());
}

TEST_F(TaskWorkerTest, WithoutDeviceAccessTasksAreLoggedAndNotAnswered) {
    ASSERT_TRUE(worker_->Start());
    queue_.Enqueue(SnapshotTask("6222000011112222"));
    queue_.Enqueue(VideoTask(9, 1, 2));
    // The worker writes the two warning lines on its own thread, so the test polls the log until
    // both are there.
    ASSERT_TRUE(test::WaitUntil([&] { return LogLines().size() == 2; }));
    const auto lines = LogLines();
    // The expected text goes through Ansi because the log is written in the ANSI code set, which
    // SetUp made GBK.
    EXPECT_NE(lines[0].find("[Warning] " +
                            Ansi("抓图功能不可用,刷卡请求未处理,实名卡号:6222000011112222")),
              std::string::npos);
    EXPECT_NE(
        lines[1].find("[Warning] " + Ansi("视频下载功能不可用,视频请求未处理,标识:9,卡号:6222")),
        std::string::npos);
    EXPECT_TRUE(host_.Messages().empty());
}

TEST_F(TaskWorkerTest, AThrowingHandlerLosesOnlyItsOwnTask) {
    std::vector<std::string> done;
    worker_->SetCaptureSnapshot([&](const AgentTask& t) {
        if (FieldText(t.cardNo) == "bad") throw std::runtime_error("device gone");
        done.push_back(FieldText(t.cardNo));
    });
    ASSERT_TRUE(worker_->Start());
    queue_.Enqueue(SnapshotTask("bad"));
    queue_.Enqueue(SnapshotTask("good"));
    // Waits until both tasks have left the queue and the failed one has written its single log
    // line.
    ASSERT_TRUE(test::WaitUntil([&] { return queue_.Count() == 0 && LogLines().size() == 1; }));
    // The worker is stopped before done is read, because the handler fills done on the worker's
    // thread.
    worker_->StopWorker();
    EXPECT_EQ(done, std::vector<std::string>{"good"});
    EXPECT_NE(LogLines()[0].find("[Error]"), std::string::npos);
}

TEST_F(TaskWorkerTest, StopWhileWaitingEndsAtOnce) {
    UseRecorder();
    ASSERT_TRUE(worker_->Start());
    // Once a task has run, the worker's thread is up (slow to come on a loaded machine) and
    // going back to its wait.
    queue_.Enqueue(SnapshotTask("first"));
    ASSERT_TRUE(recorder_.WaitCount(1));
    std::this_thread::sleep_for(20ms);  // let it reach its wait
    const auto before = std::chrono::steady_clock::now();
    worker_->StopWorker();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // 2 means the stop has finished; while it waits for a running task the state is 1 (see the
    // next test).
    EXPECT_EQ(worker_->StopState(), 2);
    EXPECT_EQ(queue_.Count(), 0u);   // it took the empty wake-up task
    EXPECT_FALSE(worker_->Start());  // started once per object
}

TEST_F(TaskWorkerTest, StopWhileRunningFinishesTheTaskAndRunsNoQueuedOne) {
    UseRecorder();
    ASSERT_TRUE(worker_->Start());
    recorder_.Hold();
    queue_.Enqueue(SnapshotTask("running"));
    ASSERT_TRUE(recorder_.WaitRunning());
    queue_.Enqueue(SnapshotTask("queued1"));
    queue_.Enqueue(VideoTask(3, 1, 2));

    // StopWorker runs on its own thread, because it blocks until the held task returns.
    auto stopped = std::async(std::launch::async, [&] { worker_->StopWorker(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);  // the task runs on
    EXPECT_EQ(worker_->StopState(), 1);
    recorder_.Release();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(worker_->StopState(), 2);
    EXPECT_EQ(recorder_.Seen(), std::vector<std::string>{"snapshot:running"});
    // The wake-up task at the head and both requests are left for shutdown to drop.
    EXPECT_EQ(queue_.DropAll(), 3u);
    EXPECT_TRUE(host_.Messages().empty());
}

TEST_F(TaskWorkerTest, StopWithoutStartDoesNotWait) {
    // Without Start no thread takes anything: DropAll finds this request plus the wake-up task, so
    // 2.
    queue_.Enqueue(SnapshotTask("never"));
    worker_->StopWorker();
    EXPECT_EQ(worker_->StopState(), 2);
    worker_->StopWorker();  // idempotent
    EXPECT_FALSE(worker_->Start());
    EXPECT_EQ(queue_.DropAll(), 2u);
}

TEST(TaskPipelineTest, StopStopsTheWorkerAndDropsWhatIsQueued) {
    test::TempDir dir;
    DailyLog log(dir.path());
    test::RecordingHostLink host;
    std::atomic<int> isNormal{1};
    TaskPipeline pipeline(host, isNormal, log);
    Recorder recorder;
    pipeline.SetCaptureSnapshot(recorder.Handler("snapshot"));
    ASSERT_TRUE(pipeline.Start());
    recorder.Hold();
    pipeline.Enqueue(SnapshotTask("one"));
    ASSERT_TRUE(recorder.WaitRunning());
    pipeline.Enqueue(SnapshotTask("two"));
    // Stop runs asynchronously because it waits for "one" to finish; the 50 ms sleep lets it start
    // before the gate opens.
    auto stopped = std::async(std::launch::async, [&] { pipeline.Stop(); });
    std::this_thread::sleep_for(50ms);
    recorder.Release();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    // Stop also emptied the queue: "two" and the wake-up task are gone, and "two" never ran.
    EXPECT_EQ(pipeline.Queue().Count(), 0u);
    EXPECT_EQ(recorder.Seen(), std::vector<std::string>{"snapshot:one"});
}

// The stop request's wake-up goes in even when host requests fill the queue.
TEST(TaskQueueTest, AFullQueueRefusesRequestsButNotTheStopWakeUp) {
    // Capacity 2: the third Enqueue is refused, but EnqueueFront goes past the limit, so the count
    // ends at 3.
    TaskQueue queue(2);
    EXPECT_TRUE(queue.Enqueue(std::make_unique<AgentTask>()));
    EXPECT_TRUE(queue.Enqueue(std::make_unique<AgentTask>()));
    EXPECT_FALSE(queue.Enqueue(std::make_unique<AgentTask>()));
    queue.EnqueueFront(std::make_unique<AgentTask>());
    EXPECT_EQ(queue.Count(), 3u);
}

}  // namespace
}  // namespace kestrel
