/*
 * These tests drive HostRequestIntake through OnCopyData with a message code and a byte block,
 * checking the tasks it puts on a TaskQueue and the lines it writes to a DailyLog. Card-swipe and
 * video-request blocks each become one queued AgentTask, a heartbeat reply only logs, and every
 * other code is ignored. The fixture makes the log text exact by fixing the time zone, the site
 * code page (GBK) and the clock. Deliver hands over an exact-size heap copy of the bytes, and
 * Drain takes queued tasks in arrival order. The cases cover default paths, log-line escaping, a
 * full queue and blocks that are too short, too long or unterminated.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/HostRequestIntake.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::SetText;
using test::Zeroed;

// The fixed clock time stamps every log line and fills its received-time part; kSwipe is 30
// seconds earlier, so the record's own time and the receipt time show up as different values.
constexpr std::time_t kReceived = 1425637230;  // 2015-03-06 10:20:30 UTC
constexpr uint32_t kSwipe = 1425637200;        // 2015-03-06 10:20:00 UTC

class HostRequestIntakeTest : public ::testing::Test {
  protected:
    // The time zone, code page and clock are set before the log and the intake exist. The intake
    // keeps references to queue_ and *log_, which outlive it (see the field order).
    void SetUp() override {
        test::UseTimeZone("UTC");
        CodePage::SetAnsiCodeSet("GBK");
        Clock::SetSourceForTesting([] { return kReceived; });
        log_ = std::make_unique<DailyLog>(dir_.path());
        intake_ = std::make_unique<HostRequestIntake>(queue_, *log_);
    }
    // The clock source and code page are process-wide settings, so they are put back for the tests
    // that follow.
    void TearDown() override {
        Clock::ResetForTesting();
        CodePage::SetAnsiCodeSet("UTF-8");
    }

    // An empty string is passed as a null pointer with length zero, which exercises the no-data
    // path.
    int Deliver(uint32_t code, const std::string& bytes) {
        // An exact-size heap copy, so that a read past the block is caught by the sanitizer.
        std::unique_ptr<char[]> block(bytes.empty() ? nullptr : new char[bytes.size()]);
        if (block) std::memcpy(block.get(), bytes.data(), bytes.size());
        return intake_->OnCopyData(code, block.get(), bytes.size());
    }
    // WaitAndTake is only called while Count is positive, so it never blocks here.
    std::vector<std::unique_ptr<AgentTask>> Drain() {
        std::vector<std::unique_ptr<AgentTask>> tasks;
        while (queue_.Count() > 0) tasks.push_back(queue_.WaitAndTake());
        return tasks;
    }
    std::vector<std::string> LogLines() { return test::ReadLines(log_->CurrentPath()); }
    // The log is written in the site code page, so the UTF-8 message is converted with Ansi; the
    // timestamp prefix is kReceived shown in UTC.
    static std::string Line(const char* level, const std::string& utf8Message) {
        return std::string("2015-03-06 10:20:30 : [") + level + "] " + Ansi(utf8Message);
    }

    // Starting from a zeroed record leaves every text terminated and the unused bytes zero; the
    // name is stored as GBK bytes, as a host sends it, and an empty path asks the intake for its
    // default.
    static CardSwipeRecord Swipe(const std::string& path = "") {
        auto r = Zeroed<CardSwipeRecord>();
        SetText(r.cardNo, "6222000011112222");
        SetText(r.customerName, Ansi("张三"));
        r.certType = 1;
        SetText(r.certNo, "110101199003077777");
        r.swipeTime = kSwipe;
        SetText(r.filePath, path);
        return r;
    }
    // The requested span is the 600 seconds that end at kSwipe.
    static VideoRecord Video(const std::string& path = "") {
        auto r = Zeroed<VideoRecord>();
        r.requestId = 7;
        SetText(r.cardNo, "6222000011112222");
        SetText(r.filePath, path);
        r.startTime = kSwipe - 600;
        r.endTime = kSwipe;
        return r;
    }

    // intake_ is declared last, so it is destroyed first, before the log and queue it refers to.
    test::TempDir dir_;
    TaskQueue queue_;
    std::unique_ptr<DailyLog> log_;
    std::unique_ptr<HostRequestIntake> intake_;
};

// An OnCopyData return of 0 is the reply for a handled swipe.
TEST_F(HostRequestIntakeTest, CardSwipeQueuesTaskWithDefaultPathAndLogsTheLine) {
    EXPECT_EQ(Deliver(kCardSwipe, Bytes(Swipe())), 0);

    auto tasks = Drain();
    ASSERT_EQ(tasks.size(), 1u);
    const AgentTask& t = *tasks[0];
    EXPECT_EQ(FieldText(t.cardNo), "6222000011112222");
    EXPECT_EQ(FieldText(t.customerName), Ansi("张三"));  // GBK bytes, unchanged
    EXPECT_EQ(t.certType, 1);
    EXPECT_EQ(FieldText(t.certNo), "110101199003077777");
    EXPECT_EQ(t.startTime, kSwipe);
    EXPECT_EQ(t.endTime, 0u);
    // An empty path is replaced by the private temp folder plus "capture.bmp", and with endTime 0
    // the task counts as a snapshot.
    EXPECT_EQ(FieldText(t.filePath), Paths::PrivateTempDir() + "capture.bmp");
    EXPECT_TRUE(t.IsSnapshot());

    // The swipe time comes from kSwipe and the receipt time from the fixed clock, both in UTC.
    EXPECT_EQ(LogLines(), std::vector<std::string>{Line(
                              "Debug",
                              "收到刷卡消息,实名卡号:6222000011112222,客户姓名:张三,证件类型:1,"
                              "证件号码:110101199003077777,时间:2015-03-06 10:20:00,"
                              "接收消息时间:10:20:30")});
}

// A host cannot write a line of its choosing into the daily log: a line break in a record's
// text stays inside the one line of that swipe, escaped.
TEST_F(HostRequestIntakeTest, ALineBreakInARecordCannotForgeALogLine) {
    CardSwipeRecord record = Swipe();
    SetText(record.customerName, "A\n: [Error] X");
    EXPECT_EQ(Deliver(kCardSwipe, Bytes(record)), 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // Finding the escaped text followed by a comma shows the rest of the swipe's fields went on in
    // the same line.
    EXPECT_NE(lines[0].find("A\\n: [Error] X,"), std::string::npos) << lines[0];
}

// File names are in the file-system charset (UTF-8 on Linux, the system code page on Windows)
// while the site's code page is GBK: the default path goes into the record as GBK text, and the
// task's destination turns it back into the folder's real name.
TEST_F(HostRequestIntakeTest, DefaultPathIsCodePageTextOfTheRealFolder) {
    // "é" is in UTF-8, in the Western code pages and in GBK, with other bytes in each.
    if (CodePage::Convert("é", "UTF-8", CodePage::FileSystemCodeSet().c_str()) ==
        CodePage::Convert("é", "UTF-8", "GBK")) {
        GTEST_SKIP() << "file names are GBK text already here (a Chinese system): there are no "
                        "two charsets to tell apart";
    }
    // The name is built in the file-system charset, so the folder created next really has it on
    // disk.
    const std::string name =
        CodePage::Convert("café", "UTF-8", CodePage::FileSystemCodeSet().c_str());
    // The expected path is the folder plus a separator plus "capture.bmp", the same shape the
    // default path takes.
    const std::string folder =
        dir_.File(name) + static_cast<char>(std::filesystem::path::preferred_separator);
    ASSERT_TRUE(std::filesystem::create_directory(dir_.File(name)));
    std::filesystem::permissions(dir_.File(name), std::filesystem::perms::owner_all);
    // getenv's result may be overwritten by the next setenv, so its text is copied first; the
    // variable is put back after the one Deliver, or unset if it had no value.
    const char* variable = test::TempFolderVariable();
    const char* saved = getenv(variable);
    const std::string savedTmp = saved ? saved : "";
    test::SetVariable(variable, dir_.File(name).c_str());
    Deliver(kCardSwipe, Bytes(Swipe()));
    test::SetVariable(variable, saved ? savedTmp.c_str() : nullptr);
    auto tasks = Drain();
    ASSERT_EQ(tasks.size(), 1u);
    // Expected text: the real path converted from the file-system charset to GBK.
    const std::string gbk =
        CodePage::Convert(folder + "capture.bmp", CodePage::FileSystemCodeSet().c_str(), "GBK");
    EXPECT_EQ(FieldText(tasks[0]->filePath), gbk);
    // The skip above ensures that "é" has different bytes in the two charsets, so the stored text
    // cannot equal the real name.
    EXPECT_NE(FieldText(tasks[0]->filePath), folder + "capture.bmp");
    // DestinationPath converts the GBK text back into the folder's real name.
    EXPECT_EQ(DestinationPath(*tasks[0]), folder + "capture.bmp");
}

// Given paths are kept byte for byte, GBK name included, and the swipe is queued ahead of the
// later video request.
TEST_F(HostRequestIntakeTest, GivenPathsAreUsedUnchanged) {
    const std::string path = "/srv/capture/" + Ansi("张三") + ".bmp";
    Deliver(kCardSwipe, Bytes(Swipe(path)));
    Deliver(kVideoRequest, Bytes(Video("/srv/clips/7.mp4")));
    auto tasks = Drain();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(FieldText(tasks[0]->filePath), path);
    EXPECT_EQ(FieldText(tasks[1]->filePath), "/srv/clips/7.mp4");
}

TEST_F(HostRequestIntakeTest, VideoRequestQueuesTaskAndLogsTheNameAsReceived) {
    Deliver(kVideoRequest, Bytes(Video()));

    auto tasks = Drain();
    ASSERT_EQ(tasks.size(), 1u);
    const AgentTask& t = *tasks[0];
    EXPECT_EQ(FieldText(t.cardNo), "6222000011112222");
    EXPECT_EQ(FieldText(t.customerName), "");
    // A video task carries the request identifier 7 in certType, and its name and certNo stay
    // empty.
    EXPECT_EQ(t.certType, 7);
    EXPECT_EQ(FieldText(t.certNo), "");
    EXPECT_EQ(t.startTime, kSwipe - 600);
    EXPECT_EQ(t.endTime, kSwipe);
    // With no path given, the default ends in "capture.mp4"; the log line shows an empty file name
    // because it records the path as received, not the default.
    EXPECT_EQ(FieldText(t.filePath), Paths::PrivateTempDir() + "capture.mp4");
    EXPECT_TRUE(t.IsVideo());

    EXPECT_EQ(LogLines(), std::vector<std::string>{
                              Line("Debug",
                                   "收到获取视频消息,标识:7,卡号:6222000011112222,文件名称:,"
                                   "起始时间:2015-03-06 10:10:00,结束时间:2015-03-06 10:20:00")});
}

// Only the first 4 bytes form the record; the trailing text is ignored, and no task is queued.
TEST_F(HostRequestIntakeTest, HeartbeatReplyLogsOneLineAndQueuesNothing) {
    HeartbeatReplyRecord reply{kSwipe};
    Deliver(kHeartbeatReply, Bytes(reply) + "ignored trailing bytes");
    EXPECT_EQ(queue_.Count(), 0u);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{Line("Debug", "收到心跳返回消息,时间:2015-03-06 10:20:00")});
}

TEST_F(HostRequestIntakeTest, OtherCodesLeaveNoTrace) {
    // Each code is sent both with a full block and with an empty one; no task is queued and the
    // log file is never created, because nothing was written to it.
    for (uint32_t code : {0u, 1u, 2054u, 2055u, 2064u, 2076u, 0xFFFFFFFFu}) {
        Deliver(code, Bytes(Swipe()));
        Deliver(code, "");
    }
    EXPECT_EQ(queue_.Count(), 0u);
    EXPECT_FALSE(test::TempDir::Exists(log_->CurrentPath()));
}

TEST_F(HostRequestIntakeTest, SwipesAreQueuedInArrivalOrder) {
    for (const char* card : {"A1", "B2", "C3", "D4"}) {
        auto r = Swipe();
        SetText(r.cardNo, card);
        Deliver(kCardSwipe, Bytes(r));
    }
    auto tasks = Drain();
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(FieldText(tasks[0]->cardNo), "A1");
    EXPECT_EQ(FieldText(tasks[1]->cardNo), "B2");
    EXPECT_EQ(FieldText(tasks[2]->cardNo), "C3");
    EXPECT_EQ(FieldText(tasks[3]->cardNo), "D4");
}

// A host flooding the agent fills the queue to its capacity and no further: each request beyond
// it is refused with one Warning line naming it, and a place freed by the worker is taken again.
TEST_F(HostRequestIntakeTest, AFullQueueRefusesRequestsWithAWarningEach) {
    // The expected warning text states the queue limit as 1000, which is kMaxQueuedTasks.
    const uint32_t capacity = TaskQueue::kMaxQueuedTasks;
    for (uint32_t i = 0; i < capacity; ++i) Deliver(kCardSwipe, Bytes(Swipe()));
    auto late = Swipe();
    SetText(late.cardNo, "LATE1");
    Deliver(kCardSwipe, Bytes(late));
    Deliver(kVideoRequest, Bytes(Video()));
    EXPECT_EQ(queue_.Count(), capacity);

    auto lines = LogLines();
    // One Debug line for each accepted swipe, plus one Warning for each of the two refused
    // requests.
    ASSERT_EQ(lines.size(), capacity + 2);
    EXPECT_EQ(lines[capacity], Line("Warning",
                                    "任务队列已满(1000个任务),拒绝刷卡消息,实名卡号:LATE1,"
                                    "证件号码:110101199003077777"));
    EXPECT_EQ(lines[capacity + 1], Line("Warning",
                                        "任务队列已满(1000个任务),拒绝获取视频消息,标识:7,"
                                        "卡号:6222000011112222"));

    // Taking one task frees one place; the re-sent LATE1 then takes it, lands last in the queue
    // and brings the count back to capacity.
    queue_.WaitAndTake();  // the worker takes one
    Deliver(kCardSwipe, Bytes(late));
    EXPECT_EQ(queue_.Count(), capacity);
    EXPECT_EQ(FieldText(Drain().back()->cardNo), "LATE1");
}

// Malformed blocks: short ones are zero-padded (with a Warning), long ones read up to their
// record, unterminated texts cut to the field width minus one. Nothing is read past the block
// (the block is an exact-size heap copy) and nothing written past a task field.
TEST_F(HostRequestIntakeTest, MalformedBlocks) {
    const std::string full = Bytes(Swipe());
    const std::string fullVideo = Bytes(Video("/srv/v.mp4"));
    auto unterminated = Zeroed<CardSwipeRecord>();
    std::memset(unterminated.cardNo, 'C', 20);
    std::memset(unterminated.customerName, '\xD5', 20);  // lead bytes only: not a valid text
    unterminated.certType = 2;
    std::memset(unterminated.certNo, '9', 20);
    std::memset(unterminated.filePath, 'p', 256);

    struct Case {
        const char* what;
        uint32_t code;
        std::string block;
        bool shortWarning;
        std::string cardNo, name, certNo, filePath;
        int32_t certType;
        uint32_t startTime, endTime;
    };
    const std::string bmp = Paths::PrivateTempDir() + "capture.bmp";
    const std::string mp4 = Paths::PrivateTempDir() + "capture.mp4";
    // Example traces: 64 bytes end just before swipeTime at 64, so the time is 0 and the path is
    // the default. 22 bytes hold 2 of the name's bytes, which is the first GBK character. 41 bytes
    // hold only the low byte of certType, 1, with the other bytes zero, so certType is 1.
    // Unterminated 20- and 256-byte fields keep 19 and 255 bytes.
    const Case cases[] = {
        {"empty swipe", kCardSwipe, "", true, "", "", "", bmp, 0, 0, 0},
        {"swipe without path and time", kCardSwipe, full.substr(0, 64), true, "6222000011112222",
         Ansi("张三"), "110101199003077777", bmp, 1, 0, 0},
        {"swipe cut inside the name", kCardSwipe, full.substr(0, 22), true, "6222000011112222",
         Ansi("张"), "", bmp, 0, 0, 0},
        {"swipe cut inside the type", kCardSwipe, full.substr(0, 41), true, "6222000011112222",
         Ansi("张三"), "", bmp, 1, 0, 0},
        {"swipe with trailing bytes", kCardSwipe, full + std::string(100, '\x7f'), false,
         "6222000011112222", Ansi("张三"), "110101199003077777", bmp, 1, kSwipe, 0},
        {"unterminated texts", kCardSwipe, Bytes(unterminated), false, std::string(19, 'C'),
         std::string(19, '\xD5'), std::string(19, '9'), std::string(255, 'p'), 2, 0, 0},
        {"empty video request", kVideoRequest, "", true, "", "", "", mp4, 0, 0, 0},
        {"video without times", kVideoRequest, fullVideo.substr(0, 280), true, "6222000011112222",
         "", "", "/srv/v.mp4", 7, 0, 0},
        {"video with trailing bytes", kVideoRequest, fullVideo + "xyz", false, "6222000011112222",
         "", "", "/srv/v.mp4", 7, kSwipe - 600, kSwipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counting the lines before each case lets every case check only the lines it adds to the
        // shared log.
        const size_t linesBefore = LogLines().size();
        Deliver(c.code, c.block);
        auto tasks = Drain();
        ASSERT_EQ(tasks.size(), 1u);
        const AgentTask& t = *tasks[0];
        EXPECT_EQ(FieldText(t.cardNo), c.cardNo);
        EXPECT_EQ(FieldText(t.customerName), c.name);
        EXPECT_EQ(FieldText(t.certNo), c.certNo);
        EXPECT_EQ(FieldText(t.filePath), c.filePath);
        EXPECT_EQ(t.certType, c.certType);
        EXPECT_EQ(t.startTime, c.startTime);
        EXPECT_EQ(t.endTime, c.endTime);
        EXPECT_EQ(t.cardNo[19], '\0');
        EXPECT_EQ(t.filePath[255], '\0');

        const auto lines = LogLines();
        // A short block gets its Warning first and then the usual Debug line, so two lines.
        ASSERT_EQ(lines.size(), linesBefore + (c.shortWarning ? 2 : 1));
        if (c.shortWarning) {
            // The warning gives the code, the length received and the full record size (324 for a
            // swipe, 288 for a video request).
            const size_t recordSize =
                c.code == kCardSwipe ? sizeof(CardSwipeRecord) : sizeof(VideoRecord);
            EXPECT_EQ(lines[linesBefore],
                      Line("Warning", "消息长度不足,消息代码:" + std::to_string(c.code) +
                                          ",长度:" + std::to_string(c.block.size()) + ",记录长度:" +
                                          std::to_string(recordSize) + ",缺少的字节按0处理"));
        }
    }
}

TEST_F(HostRequestIntakeTest, ShortHeartbeatReplyReadsOnlyWhatCame) {
    Deliver(kHeartbeatReply, std::string("\x01\x00", 2));
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], Line("Debug", "收到心跳返回消息,时间:1970-01-01 00:00:01"));
    EXPECT_EQ(queue_.Count(), 0u);
}

}  // namespace
}  // namespace kestrel
