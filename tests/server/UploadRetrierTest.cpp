// The road of an upload the central server does not take: TaskReporter spools it, UploadRetrier
// sends it again, against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/server/TaskReporter.h"
#include "agent/server/UploadRetrier.h"
#include "agent/server/UploadSpool.h"
#include "platform/CodePage.h"
#include "tests/server/RawHttpServer.h"
#include "tests/support/RecordingHostLink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::RecordingHostLink;
using test::TempDir;
using test::WaitUntil;

constexpr const char* kDeadServer = "http://127.0.0.1:1";  // nothing listens on port 1

// A server whose answer status can be switched, recording every body it gets; a recording host;
// the working JPEG, the log and the spool in a temporary folder. GBK, local time UTC.
class UploadRetrierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousCodeSet_ = CodePage::AnsiCodeSet();
        CodePage::SetAnsiCodeSet("GBK");
        test::UseTimeZone("UTC");
        server_.emplace([this](const test::RawSocket& peer, const std::string& request) {
            int status = 200;
            {
                std::lock_guard<std::mutex> lock(postsLock_);
                posts_.push_back(test::RawHttpServer::Body(request));
                if (!statuses_.empty()) {
                    status = statuses_.front();
                    statuses_.erase(statuses_.begin());
                }
            }
            peer.SendAll(
                test::RawHttpServer::Reply(status, "<Response/>", "Content-Type: text/xml\r\n"));
        });
        UseServer(server_->Url(""));
        TempDir::Write(jpegPath_, "\xFF\xD8\xFF\xE0 picture \xFF\xD9");
    }
    void TearDown() override {
        retrier_.Stop();
        server_.reset();
        CodePage::SetAnsiCodeSet(previousCodeSet_);
    }

    void UseServer(const std::string& address) {
        settings_.Update([&](DeviceSettings& s) {
            s.ServerAddr = address;
            s.DeviceId = "DEV9";
            s.ChannelNo = 3;
        });
    }
    // The next answers' statuses, then 200.
    void AnswerWith(std::vector<int> statuses) {
        std::lock_guard<std::mutex> lock(postsLock_);
        statuses_ = std::move(statuses);
    }
    static AgentTask Swipe(int n) {
        AgentTask task;
        CopyField(task.cardNo, "C" + std::to_string(n));
        CopyField(task.customerName, std::string("\xD5\xC5\xC8\xFD"));  // 张三 in GBK
        task.certType = 1;
        CopyField(task.certNo, "ID" + std::to_string(n));
        task.startTime = 1704164645 + n;
        CopyField(task.filePath, std::string("/data/shots/capture.bmp"));
        return task;
    }
    // A reporter with the spool attached, as the agent wires it.
    void ReportWithSpool(const AgentTask& task,
                         HttpClient::Timeouts timeouts = HttpClient::UploadTimeouts()) {
        TaskReporter reporter(settings_, host_, jpegPath_, log_, timeouts);
        reporter.SetSpool(&spool_, [this] { retrier_.Kick(); });
        reporter.ReportTaskResult(task, 1);
    }
    // The bodies a direct upload of each task sends (a reporter without a spool, server up).
    std::vector<std::string> DirectBodies(int from, int to) {
        const size_t before = Posts().size();
        for (int n = from; n <= to; ++n) {
            RecordingHostLink host;
            TaskReporter(settings_, host, jpegPath_, log_).ReportTaskResult(Swipe(n), 1);
        }
        std::vector<std::string> all = Posts();
        std::vector<std::string> bodies(all.begin() + before, all.end());
        ClearPosts();
        return bodies;
    }
    std::vector<std::string> Posts() {
        std::lock_guard<std::mutex> lock(postsLock_);
        return posts_;
    }
    void ClearPosts() {
        std::lock_guard<std::mutex> lock(postsLock_);
        posts_.clear();
    }
    std::string LogText() {
        return TempDir::Exists(log_.CurrentPath()) ? TempDir::Read(log_.CurrentPath()) : "";
    }
    size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Every host message so far is a CaptureResult with result 1.
    void ExpectHostToldSuccess(size_t count) {
        auto messages = host_.Messages();
        ASSERT_EQ(messages.size(), count);
        for (const auto& message : messages) {
            EXPECT_EQ(message.code, kCaptureResult);
            EXPECT_EQ(RecordingHostLink::As<CaptureResultRecord>(message).result, 1);
        }
    }

    TempDir dir_;
    std::string jpegPath_ = dir_.File("123.jpg");
    DailyLog log_{dir_.File("log/")};
    SettingsStore settings_;
    RecordingHostLink host_;
    std::optional<test::RawHttpServer> server_;  // from SetUp to TearDown
    UploadSpool spool_{dir_.File("spool/"), {100, 1 << 20}, log_};
    UploadRetrier retrier_{spool_, settings_, log_};

  private:
    std::string previousCodeSet_;
    std::mutex postsLock_;
    std::vector<std::string> posts_;  // guarded by postsLock_
    std::vector<int> statuses_;       // guarded by postsLock_
};

TEST_F(UploadRetrierTest, AnOutageLosesNothingAndKeepsTheOrder) {
    const std::vector<std::string> direct = DirectBodies(1, 5);
    ASSERT_EQ(direct.size(), 5u);
    const size_t logStart = LogText().size();
    auto log = [&] { return LogText().substr(logStart); };
    ASSERT_TRUE(spool_.Open());
    ASSERT_TRUE(retrier_.Start());

    UseServer(kDeadServer);
    for (int n = 1; n <= 4; ++n) ReportWithSpool(Swipe(n));
    ExpectHostToldSuccess(4);
    EXPECT_EQ(spool_.GetStats().files, 4u);
    EXPECT_EQ(Count(log(), "[Warning] " + Ansi("证件号码ID1上传中心服务器失败(")), 1u) << log();
    EXPECT_EQ(Count(log(), "[Debug] " + Ansi("证件号码ID4抓图成功")), 1u) << "the usual line stays";

    // The server is back: the next swipe queues behind the older ones, and the round it asks
    // for delivers all five in the order they were taken.
    UseServer(server_->Url(""));
    ReportWithSpool(Swipe(5));
    ExpectHostToldSuccess(5);
    ASSERT_TRUE(WaitUntil([&] { return spool_.Empty(); }, 10s)) << log();
    EXPECT_EQ(Posts(), direct) << "each exactly once, in order, byte for byte as sent directly";
    EXPECT_EQ(Count(log(), "[Debug] " + Ansi("补传上传缓存")), 5u) << log();
}

TEST_F(UploadRetrierTest, ARetryIsTheSameRequestAsTheFailedAttempt) {
    ASSERT_TRUE(spool_.Open());
    ASSERT_TRUE(retrier_.Start());
    AnswerWith({500});
    ReportWithSpool(Swipe(7));
    ExpectHostToldSuccess(1);
    EXPECT_NE(LogText().find("(HTTP 500)"), std::string::npos) << LogText();
    ASSERT_EQ(spool_.GetStats().files, 1u);

    retrier_.Kick();  // as a heartbeat pass does
    ASSERT_TRUE(WaitUntil([&] { return spool_.Empty(); }, 10s));
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1], posts[0]);
}

TEST_F(UploadRetrierTest, AFailedRetryEndsTheRoundAndKeepsEverything) {
    ASSERT_TRUE(spool_.Open());
    ASSERT_EQ(spool_.Add("first"), UploadSpool::AddResult::kStored);
    ASSERT_EQ(spool_.Add("second"), UploadSpool::AddResult::kStored);
    ASSERT_TRUE(retrier_.Start());
    AnswerWith({503});
    retrier_.Kick();
    ASSERT_TRUE(WaitUntil([&] { return retrier_.RoundsDone() == 1; }, 10s));
    EXPECT_EQ(Posts(), std::vector<std::string>{"first"}) << "the round stops at the failure";
    EXPECT_EQ(spool_.GetStats().files, 2u);
    EXPECT_NE(
        LogText().find("[Warning] " + Ansi("补传上传缓存0000000000000001.upload失败(HTTP 503)")),
        std::string::npos)
        << LogText();

    retrier_.Kick();
    ASSERT_TRUE(WaitUntil([&] { return spool_.Empty(); }, 10s));
    EXPECT_EQ(Posts(), (std::vector<std::string>{"first", "first", "second"}));
}

TEST_F(UploadRetrierTest, ACorruptEntryIsMovedAsideNeverSent) {
    ASSERT_TRUE(spool_.Open());
    std::string name;
    ASSERT_EQ(spool_.Add("garbled", &name), UploadSpool::AddResult::kStored);
    TempDir::Write(dir_.File("spool/" + name), "KESTREL-UPLOAD 1 999 00\ngarbled");
    ASSERT_EQ(spool_.Add("sound"), UploadSpool::AddResult::kStored);
    ASSERT_TRUE(retrier_.Start());
    retrier_.Kick();
    ASSERT_TRUE(WaitUntil([&] { return spool_.Empty(); }, 10s));
    EXPECT_EQ(Posts(), std::vector<std::string>{"sound"});
    EXPECT_TRUE(TempDir::Exists(dir_.File("spool/corrupt/" + name)));
    EXPECT_NE(LogText().find("[Warning] " + Ansi("上传缓存文件" + name + "已损坏")),
              std::string::npos)
        << LogText();
}

TEST_F(UploadRetrierTest, AStallingServerIsGivenUpAfterTheBoundAndStopAbortsARetry) {
    // Reads the request and never answers; the connection ends when the client gives up.
    std::atomic<bool> release{false};
    test::RawHttpServer stalling([&](const test::RawSocket& peer, const std::string&) {
        while (!release.load()) {
            if (peer.PeerClosed(20)) return;
        }
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};
    UseServer(stalling.Url(""));
    ASSERT_TRUE(spool_.Open());

    HttpClient::Timeouts bound;
    bound.stallMs = 300;
    const auto start = std::chrono::steady_clock::now();
    ReportWithSpool(Swipe(3), bound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ExpectHostToldSuccess(1);
    EXPECT_EQ(spool_.GetStats().files, 1u);

    // A retry stuck on the same server (default 30 s stall bound) ends at Stop within the
    // client's stop grace, and the entry stays for the next start.
    ASSERT_TRUE(retrier_.Start());
    retrier_.Kick();
    ASSERT_TRUE(WaitUntil([&] { return stalling.Requests().size() == 2; }, 10s));
    const auto stop = std::chrono::steady_clock::now();
    retrier_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop,
              std::chrono::milliseconds(HttpClient::Timeouts{}.stopGraceMs) + 2s);
    EXPECT_EQ(spool_.GetStats().files, 1u);
}

// A server that answers 200 and then trickles its reply holds no swipe up: the upload counts as
// delivered once the status is in (bounded by the upload's replyBodyMs), nothing is spooled and
// the next swipe is posted directly again.
TEST_F(UploadRetrierTest, ASlow200HoldsUpNoSwipeAndCountsAsDelivered) {
    std::atomic<int> uploads{0};
    test::RawHttpServer slow([&](const test::RawSocket& peer, const std::string&) {
        ++uploads;
        if (!peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<Response>")) return;
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(200ms);
            if (!peer.SendAll(" ")) return;
        }
    });
    UseServer(slow.Url(""));
    ASSERT_TRUE(spool_.Open());
    ASSERT_TRUE(retrier_.Start());
    for (int n = 1; n <= 2; ++n) {
        const auto start = std::chrono::steady_clock::now();
        ReportWithSpool(Swipe(n));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << n;
        EXPECT_TRUE(spool_.Empty()) << n;
    }
    ExpectHostToldSuccess(2);
    EXPECT_EQ(uploads.load(), 2);
    EXPECT_EQ(LogText().find("[Warning]"), std::string::npos) << LogText();
}

// An agent killed between storing an upload and the server's answer sends it at the next
// start: the entry is on the disk before the first attempt, and only a 200 removes it.
TEST_F(UploadRetrierTest, AnUploadIsInTheSpoolWhileItIsTriedAndGoneAfterThe200) {
    std::atomic<size_t> filesSeen{99};
    test::RawHttpServer watching([&](const test::RawSocket& peer, const std::string&) {
        filesSeen = spool_.GetStats().files;  // while the client waits for the answer
        peer.SendAll(test::RawHttpServer::Reply(200, "<Response/>"));
    });
    UseServer(watching.Url(""));
    ASSERT_TRUE(spool_.Open());
    ReportWithSpool(Swipe(1));
    EXPECT_EQ(filesSeen.load(), 1u);
    EXPECT_TRUE(spool_.Empty());
    EXPECT_EQ(TempDir::Exists(dir_.File("spool/0000000000000001.upload")), false);
    ExpectHostToldSuccess(1);
}

TEST_F(UploadRetrierTest, AFullOrUnwritableSpoolLosesTheUploadLoudlyButTheHostIsAnswered) {
    UseServer(kDeadServer);
    {
        UploadSpool full(dir_.File("full/"), {1, 1 << 20}, log_);
        ASSERT_EQ(full.Add("older"), UploadSpool::AddResult::kStored);
        TaskReporter reporter(settings_, host_, jpegPath_, log_);
        reporter.SetSpool(&full, {});
        testing::internal::CaptureStderr();
        reporter.ReportTaskResult(Swipe(1), 1);
        reporter.ReportTaskResult(Swipe(2), 1);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(diagnostics, "upload spool " + dir_.File("full/") + " is full"), 1u)
            << diagnostics;
        EXPECT_EQ(full.GetStats().files, 1u) << "the older entry is kept";
    }
    EXPECT_EQ(Count(LogText(), "[Error] " + Ansi("上传缓存已满(1个文件,")), 2u) << LogText();

    TempDir::Write(dir_.File("blocked"), "a file where the folder should be");
    UploadSpool blocked(dir_.File("blocked/"), {10, 1 << 20}, log_);
    TaskReporter reporter(settings_, host_, jpegPath_, log_);
    reporter.SetSpool(&blocked, {});
    reporter.ReportTaskResult(Swipe(3), 1);
    EXPECT_NE(LogText().find("[Warning] " + Ansi("证件号码ID3上传中心服务器失败(")),
              std::string::npos);
    EXPECT_NE(LogText().find(Ansi("无法存入上传缓存")), std::string::npos) << LogText();
    ExpectHostToldSuccess(3);
}

}  // namespace
}  // namespace kestrel
