// End to end over a private session bus: host-sim (a separate program) sends requests to the
// agent's window served by the real intake, queue, worker and CopyDataHostLink, and waits for the
// result records.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/TaskPipeline.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

// The exit code and standard output of one host-sim run.
struct SimRun {
    int exitCode;
    std::string out;
};

class HostSimRoundTripTest : public ::testing::Test {
  protected:
    // The snapshot hook is set before Start, and the window is registered only after the pipeline
    // runs, so every request the window forwards finds a running pipeline; the window callback
    // returns OnCopyData's value as the reply.
    void SetUp() override {
        test::QtApp();
        CodePage::SetAnsiCodeSet("GBK");
        log_ = std::make_unique<DailyLog>(dir_.path());
        pipeline_ = std::make_unique<TaskPipeline>(hostLink_, isNormal_, *log_);
        // Stands in for capture and reporting: answers each snapshot task with a CaptureResult
        // carrying the task's own fields, as the result reporting will.
        pipeline_->SetCaptureSnapshot([this](const AgentTask& task) {
            auto r = test::Zeroed<CaptureResultRecord>();
            r.result = 1;
            std::memcpy(r.cardNo, task.cardNo, sizeof r.cardNo);
            std::memcpy(r.customerName, task.customerName, sizeof r.customerName);
            r.certType = task.certType;
            std::memcpy(r.certNo, task.certNo, sizeof r.certNo);
            r.swipeTime = task.startTime;
            r.one1 = r.one2 = 1;
            std::memcpy(r.filePath, task.filePath, sizeof r.filePath);
            // The result goes out through the same hostLink_ that host-sim waits on with
            // --wait-result.
            hostLink_.Send(kCaptureResult, &r, sizeof r);
        });
        ASSERT_TRUE(pipeline_->Start());
        window_ = std::make_unique<DbusWindowService>(
            windowbus::kAgentWindowTitle, [this](uint32_t code, const QByteArray& data) {
                return pipeline_->OnCopyData(code, data.constData(), data.size());
            });
        std::string error;
        ASSERT_TRUE(window_->Start(&error)) << error;
    }
    void TearDown() override {
        // The pipeline is stopped before the window is destroyed, and the process-wide code page
        // is set back.
        pipeline_->Stop();
        window_.reset();
        CodePage::SetAnsiCodeSet("UTF-8");
    }

    // Runs host-sim to its end while this (window) thread keeps serving the agent's window.
    QProcess* Start(const QStringList& args) {
        // The raw QProcess is returned, so the caller must pass it to Finish, which takes
        // ownership, or own it some other way.
        auto* p = new QProcess();
        p->setProgram(QString::fromStdString(test::ProgramDir() + "host-sim"));
        // "--codepage GBK" makes host-sim write and read record texts in the same code page the
        // agent uses.
        p->setArguments(QStringList{} << args << "--codepage"
                                      << "GBK");
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    SimRun Finish(QProcess* p) {
        std::unique_ptr<QProcess> owned(p);
        // WaitUntil polls for up to 60000 ms; the standard error output is shown only when the
        // exit code is non-zero.
        test::WaitUntil([&] { return p->state() == QProcess::NotRunning; }, 60000);
        SimRun run{p->exitCode(), p->readAllStandardOutput().toStdString()};
        if (run.exitCode != 0) ADD_FAILURE() << p->readAllStandardError().toStdString();
        return run;
    }

    test::TempDir dir_;
    std::unique_ptr<DailyLog> log_;
    CopyDataHostLink hostLink_;
    // Shared with the pipeline: 1 is normal, and 0 makes it answer video requests with a refusal.
    std::atomic<int> isNormal_{1};
    std::unique_ptr<TaskPipeline> pipeline_;
    std::unique_ptr<DbusWindowService> window_;
};

// The hook copies the task's GBK name bytes straight into the result, so host-sim prints back the
// name it was given; with no path argument, the result carries the default capture.bmp path.
TEST_F(HostSimRoundTripTest, CardSwipeComesBackAsCaptureResultWithTheGbkNameUnchanged) {
    const SimRun run = Finish(
        Start({"swipe", "--card", "6222000011112222", "--name", "张三", "--cert-type", "1",
               "--cert-no", "110101199003077777", "--time", "1425637200", "--wait-result", "30"}));
    EXPECT_EQ(run.exitCode, 0);
    const std::string expected =
        "CaptureResult size=336 result=1 card=6222000011112222 name=张三 cert-type=1 "
        "cert-no=110101199003077777 time=1425637200 one1=1 one2=1 path=" +
        Paths::PrivateTempDir() + "capture.bmp\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
}

TEST_F(HostSimRoundTripTest, VideoRequestIsRefusedWhileNotNormal) {
    isNormal_ = 0;
    const SimRun run = Finish(Start({"video", "--id", "7", "--card", "6222", "--start",
                                     "1425600000", "--end", "1425603600", "--wait-result", "30"}));
    EXPECT_EQ(run.exitCode, 0);
    // The refusal keeps the requested times but puts identifier 0 and the fixed texts in place of
    // card and path.
    EXPECT_NE(run.out.find("VideoResult size=288 id=0 card=0000 start=1425600000 "
                           "end=1425603600 path=00000\n"),
              std::string::npos)
        << run.out;
}

TEST_F(HostSimRoundTripTest, ListenerAnswersHeartbeats) {
    QProcess* listener = Start({"listen", "--reply-heartbeats", "--count", "1", "--timeout", "30"});
    // The heartbeat is sent only once hostLink_ reports the listener as present.
    ASSERT_TRUE(test::WaitUntil([&] { return hostLink_.HostPresent(); }));
    auto beat = test::Zeroed<AgentHeartbeatRecord>();
    CopyField(beat.exePath, std::string("/opt/kestrel/Kestrel"));
    beat.now = 1425637200;
    beat.one = 1;
    // Send runs on another thread, leaving this thread free to serve the window through which the
    // listener's HeartbeatReply arrives.
    EXPECT_TRUE(test::OffMainThread<bool>(
        [&] { return hostLink_.Send(kAgentHeartbeat, &beat, sizeof beat); }));
    const SimRun run = Finish(listener);
    EXPECT_NE(run.out.find("AgentHeartbeat size=392 time=1425637200 one=1 serial= "
                           "exe=/opt/kestrel/Kestrel\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Sent reply=0 HeartbeatReply size=4 time="), std::string::npos);
    const auto lines = test::ReadLines(log_->CurrentPath());
    ASSERT_FALSE(lines.empty());
    // The reply went through the intake and was logged in GBK, hence the Ansi conversion of the
    // expected text.
    EXPECT_NE(lines.back().find(Ansi("收到心跳返回消息,时间:")), std::string::npos);
}

TEST_F(HostSimRoundTripTest, AgentMissingIsReported) {
    // With the window gone, host-sim finds no agent and is expected to exit with code 2.
    window_->Stop();
    const QStringList args{"swipe", "--card", "1", "--cert-no", "2"};
    // Owned here rather than passed to Finish, because Finish records any non-zero exit as a test
    // failure.
    std::unique_ptr<QProcess> p(Start(args));
    test::WaitUntil([&] { return p->state() == QProcess::NotRunning; }, 60000);
    EXPECT_EQ(p->exitCode(), 2);
}

}  // namespace
}  // namespace kestrel
