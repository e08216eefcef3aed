/*
 * Checks TaskReporter::ReportTaskResult against a loopback HTTP server and a recording host link.
 * For a capture task the reporter posts a form body built from the device settings, the task's
 * fields in UTF-8 and the picture read from jpegPath_ as hex. It then sends the host one
 * CaptureResult and writes one log line. The cases are an empty, missing or stale picture, a
 * failed capture, an empty or unreachable server address, a shutdown during a hung upload, a video
 * task and an absent host. Each report builds its own reporter from the fixture's settings, host,
 * picture path and log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/server/TaskReporter.h"
#include "platform/CodePage.h"
#include "tests/server/RawHttpServer.h"
#include "tests/support/RecordingHostLink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"

namespace kestrel {
namespace {

using test::RecordingHostLink;

// The same customer name in the ANSI code page that SetUp selects (GBK) and in UTF-8; the task
// carries the first, and the posted body must carry the second.
const std::string kZhangSanGbk = "\xD5\xC5\xC8\xFD";
const std::string kZhangSanUtf8 = "\xE5\xBC\xA0\xE4\xB8\x89";

// A central server on loopback, a recording host, a log in a temporary folder and the working
// JPEG in that folder; the ANSI code page is GBK and local time is UTC.
class TaskReporterTest : public ::testing::Test {
  protected:
    // Saves the process-wide code page so TearDown can put it back. GBK lets the task's GBK name
    // be read as ANSI text, and UTC makes CheckTime independent of the machine's zone; server_
    // already exists here, so its Url can be stored.
    void SetUp() override {
        previousCodeSet_ = CodePage::AnsiCodeSet();
        CodePage::SetAnsiCodeSet("GBK");
        test::UseTimeZone("UTC");
        settings_.Update([&](DeviceSettings& s) {
            s.ServerAddr = server_.Url("");
            s.DeviceId = "DEV9";
            s.ChannelNo = 3;
        });
    }
    void TearDown() override { CodePage::SetAnsiCodeSet(previousCodeSet_); }

    // The .bmp filePath only goes into the host record and the log; the bytes posted are read from
    // jpegPath_, as the tests that write that file show.
    static AgentTask Snapshot() {
        AgentTask task;
        CopyField(task.cardNo, std::string("C001"));
        CopyField(task.customerName, kZhangSanGbk);
        task.certType = 1;
        CopyField(task.certNo, std::string("ID42"));
        task.startTime = 1704164645;  // 2024-01-02 03:04:05 UTC
        CopyField(task.filePath, std::string("/data/shots/capture.bmp"));
        return task;
    }
    // A fresh reporter for each call, so nothing carries over between reports; this uses the
    // two-argument form of ReportTaskResult.
    void Report(const AgentTask& task, int success) {
        TaskReporter reporter(settings_, host_, jpegPath_, log_);
        reporter.ReportTaskResult(task, success);
    }
    // The bodies the server received.
    std::vector<std::string> Posts() {
        std::vector<std::string> bodies;
        for (const std::string& request : server_.Requests()) {
            bodies.push_back(test::RawHttpServer::Body(request));
        }
        return bodies;
    }
    // Empty when nothing has been logged yet, so a find() on it simply misses.
    std::string LogText() {
        return test::TempDir::Exists(log_.CurrentPath()) ? test::TempDir::Read(log_.CurrentPath())
                                                         : "";
    }
    // Checks that the host got exactly one CaptureResult with the task's fields.
    void ExpectCaptureResult(const AgentTask& task, int result) {
        auto messages = host_.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].code, kCaptureResult);
        // The size is checked before As<> so a record of the wrong type fails the test instead of
        // being read past its end.
        ASSERT_EQ(messages[0].record.size(), sizeof(CaptureResultRecord));
        auto record = RecordingHostLink::As<CaptureResultRecord>(messages[0]);
        EXPECT_EQ(record.result, result);
        EXPECT_EQ(FieldText(record.cardNo), FieldText(task.cardNo));
        EXPECT_EQ(FieldText(record.customerName), FieldText(task.customerName));
        EXPECT_EQ(record.certType, task.certType);
        EXPECT_EQ(FieldText(record.certNo), FieldText(task.certNo));
        EXPECT_EQ(record.swipeTime, task.startTime);
        // one1 and one2 are fixed at 1 whatever the task holds.
        EXPECT_EQ(record.one1, 1);
        EXPECT_EQ(record.one2, 1);
        EXPECT_EQ(FieldText(record.filePath), FieldText(task.filePath));
        // Zero-filled after the texts.
        EXPECT_EQ(record.filePath[255], '\0');
    }

    // Declaration order matters: dir_ is built first so jpegPath_ and log_ can name files inside
    // it, and server_ is built before SetUp asks for its Url.
    test::TempDir dir_;
    std::string jpegPath_ = dir_.File("123.jpg");
    DailyLog log_{dir_.File("log/")};
    SettingsStore settings_;
    RecordingHostLink host_;
    // Answers every request with a 200 and a small XML body; Requests() keeps what arrived for
    // Posts().
    test::RawHttpServer server_{[](const test::RawSocket& peer, const std::string&) {
        peer.SendAll(test::RawHttpServer::Reply(200, "<Response/>", "Content-Type: text/xml\r\n"));
    }};

  private:
    std::string previousCodeSet_;
};

// The fields in their posted order, with Name turned into UTF-8 and CheckTime being startTime
// printed as local time, which SetUp makes UTC.
const std::string kPrefixUtf8 =
    "CmdType=SaveCaptureData&DeviceCode=DEV9&CameraNo=3&SurenameId=C001&Name=" + kZhangSanUtf8 +
    "&CertifiType=1&CertifiNum=ID42&CheckTime=2024-01-02 03:04:05";

TEST_F(TaskReporterTest, SuccessUploadsThePictureThenTellsTheHost) {
    // 1000 bytes: a JPEG start marker and 996 filler bytes. PicData is lower-case hex, two
    // characters per byte, so PicLen is 2000, the length of PicData rather than of the file.
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(996, '\x5A');
    test::TempDir::Write(jpegPath_, jpeg);
    AgentTask task = Snapshot();
    Report(task, 1);

    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(
        posts[0], kPrefixUtf8 + "&PicLen=2000&PicData=ffd8ffe0" + [] {
            std::string hex;
            for (int i = 0; i < 996; ++i) hex += "5a";
            return hex;
        }());
    ExpectCaptureResult(task, 1);
    EXPECT_NE(
        LogText().find("[Debug] " + Ansi("证件号码ID42抓图成功,文件路径/data/shots/capture.bmp")),
        std::string::npos)
        << LogText();
    EXPECT_TRUE(test::TempDir::Exists(jpegPath_))
        << "the working file is neither moved nor deleted";
}

TEST_F(TaskReporterTest, EmptyPictureIsStillPosted) {
    test::TempDir::Write(jpegPath_, "");
    Report(Snapshot(), 1);
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    // A zero-length file still yields a post, with PicLen=0 and an empty PicData; only a missing
    // file suppresses it.
    EXPECT_EQ(posts[0], kPrefixUtf8 + "&PicLen=0&PicData=");
    ExpectCaptureResult(Snapshot(), 1);
}

TEST_F(TaskReporterTest, MissingPictureMeansNoPostButSuccess) {
    // No file at jpegPath_: nothing is posted, yet the host and the log still see a success.
    Report(Snapshot(), 1);
    EXPECT_TRUE(Posts().empty());
    ExpectCaptureResult(Snapshot(), 1);
    EXPECT_NE(LogText().find(Ansi("证件号码ID42抓图成功")), std::string::npos);
}

TEST_F(TaskReporterTest, FailedCaptureIsLoggedAsErrorAndNeverPosted) {
    // A stale picture left by an earlier request must not go out with a failed result.
    test::TempDir::Write(jpegPath_, "old picture of another request");
    Report(Snapshot(), 0);
    EXPECT_TRUE(Posts().empty());
    ExpectCaptureResult(Snapshot(), 0);
    std::string log = LogText();
    EXPECT_NE(log.find("[Error] " + Ansi("证件号码ID42抓图失败")), std::string::npos) << log;
    EXPECT_EQ(log.find(Ansi("抓图成功")), std::string::npos);
}

// The recorder delivered the picture but the host's destination could not be written: the host
// learns 0, the server still receives the record.
TEST_F(TaskReporterTest, APictureTheDestinationCouldNotTakeIsStillUploaded) {
    test::TempDir::Write(jpegPath_, "\xFF\xD8\x01");
    TaskReporter reporter(settings_, host_, jpegPath_, log_);
    // The third argument says a picture exists even though success is 0: its 3 bytes are posted as
    // PicLen 6, while the host and the log see the failure.
    reporter.ReportTaskResult(Snapshot(), 0, true);

    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], kPrefixUtf8 + "&PicLen=6&PicData=ffd801");
    ExpectCaptureResult(Snapshot(), 0);
    EXPECT_NE(LogText().find("[Error] " + Ansi("证件号码ID42抓图失败")), std::string::npos);
}

TEST_F(TaskReporterTest, UnreachableServerOrEmptyAddressStillReportsSuccess) {
    test::TempDir::Write(jpegPath_, "\xFF\xD8");
    // An empty ServerAddr and a port where nothing listens must both end without a post; a fresh
    // host on each pass lets each report be counted on its own.
    for (std::string address : {std::string(""), std::string("http://127.0.0.1:1")}) {
        settings_.Update([&](DeviceSettings& s) { s.ServerAddr = address; });
        RecordingHostLink host;
        TaskReporter reporter(settings_, host, jpegPath_, log_);
        reporter.ReportTaskResult(Snapshot(), 1);
        ASSERT_EQ(host.Messages().size(), 1u) << address;
        EXPECT_EQ(RecordingHostLink::As<CaptureResultRecord>(host.Messages()[0]).result, 1);
    }
    EXPECT_TRUE(Posts().empty());
}

// Shutdown begun while an upload hangs on a server that never finishes its reply: the upload
// ends within the stop grace and the host still gets the capture's result.
TEST_F(TaskReporterTest, ShutdownEndsAHungUploadWithinTheGrace) {
    test::TempDir::Write(jpegPath_, "\xFF\xD8");
    // Sends headers that promise 100 body bytes but only one byte, then polls for the agent's
    // close in 100 ms steps, up to 600 steps.
    test::RawHttpServer hung([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<");
        for (int i = 0; i < 600; ++i) {  // until the agent closes the connection
            if (peer.PeerClosed(100)) return;
        }
    });
    settings_.Update([&](DeviceSettings& s) { s.ServerAddr = hung.Url(""); });
    HttpClient::Timeouts timeouts;
    timeouts.stopGraceMs = 500;
    TaskReporter reporter(settings_, host_, jpegPath_, log_, timeouts);
    // Waits up to 500 × 10 ms for the request to reach the server, so BeginShutdown lands while
    // the upload is stuck reading the reply.
    std::thread shutdown([&] {
        for (int i = 0; i < 500 && hung.Requests().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reporter.BeginShutdown();
    });
    const auto start = std::chrono::steady_clock::now();
    reporter.ReportTaskResult(Snapshot(), 1);
    shutdown.join();
    // 5 s is a loose ceiling above the 500 ms grace; left alone, the hung server would hold the
    // connection for up to 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ExpectCaptureResult(Snapshot(), 1);
}

TEST_F(TaskReporterTest, VideoResultIsTheSameWhateverTheFlag) {
    // Unlike Snapshot this task has an endTime and an .mp4 path, and the host gets a VideoRecord
    // instead of a CaptureResult.
    AgentTask task;
    task.certType = 77;  // the request identifier
    CopyField(task.cardNo, std::string("C002"));
    CopyField(task.filePath, std::string("/data/clips/capture.mp4"));
    task.startTime = 1704164645;
    task.endTime = 1704164705;
    Report(task, 1);
    // The second report passes success 0; both must produce byte-identical records, and neither is
    // posted.
    Report(task, 0);

    EXPECT_TRUE(Posts().empty());
    auto messages = host_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].code, kVideoResult);
    EXPECT_EQ(messages[0].record, messages[1].record);
    ASSERT_EQ(messages[0].record.size(), sizeof(VideoRecord));
    auto record = RecordingHostLink::As<VideoRecord>(messages[0]);
    EXPECT_EQ(record.requestId, 77);
    EXPECT_EQ(FieldText(record.cardNo), "C002");
    EXPECT_EQ(FieldText(record.filePath), "/data/clips/capture.mp4");
    EXPECT_EQ(record.startTime, 1704164645u);
    EXPECT_EQ(record.endTime, 1704164705u);
    std::string line =
        "[Debug] " +
        Ansi("向THIRD_AGENT_HEART窗口发送视频通知,标识:77,文件路径/data/clips/capture.mp4");
    std::string log = LogText();
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from just past the first hit proves there are two separate lines, one for
    // each report.
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << "one line per report";
}

TEST_F(TaskReporterTest, MissingHostGetsNothingAndNothingIsLoggedAboutIt) {
    // With the host absent the reporter sends nothing and writes no line about the missing host.
    host_.present = false;
    Report(Snapshot(), 0);
    EXPECT_TRUE(host_.Messages().empty());
    std::string log = LogText();
    // Exactly the one line of the failed capture.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace kestrel
