/*
 * Drives DailyLog with a fixture clock and a temporary folder, then reads the files back and
 * compares their exact text. SetUp swaps in a clock source that reads now_, and TearDown restores
 * the real clock. A test can move now_ forward between appends. The tests cover the line format
 * and level names, escaping of control characters, the switch to a new file at midnight, the cut
 * of long messages, whole lines from concurrent writers, and silent loss once the folder is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "agent/log/DailyLog.h"
#include "platform/Clock.h"
#include "tests/support/LocalTime.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::LocalTime;
using test::TempDir;

class DailyLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two seconds before midnight, so a test that moves now_ a few seconds later lands in the
        // next day and a new file.
        now_ = LocalTime(2015, 3, 6, 23, 59, 58);
        // now_ is atomic because ConcurrentWritersNeverInterleave calls Append, and so this
        // source, from two threads at once.
        Clock::SetSourceForTesting([this] { return now_.load(); });
    }
    void TearDown() override { Clock::ResetForTesting(); }

    TempDir dir_;
    std::atomic<std::time_t> now_{0};
};

TEST_F(DailyLogTest, CreatesTheFolderAndWritesLinesInTheAgentsFormat) {
    const std::string folder = dir_.File("log/");
    DailyLog log(folder);
    EXPECT_TRUE(TempDir::Exists(folder));
    log.Append(DailyLog::kDebug, "收到心跳返回消息,时间:%s", "x");
    log.Append(DailyLog::kWarning, "w %d", 2);
    // The "\n" passed as an argument reaches the file as a backslash and an n, so the call still
    // makes one line.
    log.Append(DailyLog::kError, "line%sbreak", "\n");
    // Level 0 writes nothing, while level 4, which has no name, is written as [4].
    log.Append(0, "never written");
    log.Append(4, "level four");
    EXPECT_EQ(TempDir::ReadText(folder + "2015-03-06.log"),
              "2015-03-06 23:59:58 : [Debug] 收到心跳返回消息,时间:x\n"
              "2015-03-06 23:59:58 : [Warning] w 2\n"
              "2015-03-06 23:59:58 : [Error] line\\nbreak\n"
              "2015-03-06 23:59:58 : [4] level four\n");
}

// Texts from outside (host records, server replies, file names) cannot start a line of their
// own: control characters are written as escapes, GBK text and backslashes as they are.
TEST_F(DailyLogTest, ControlCharactersInTextsAreEscapedSoOneCallIsOneLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Only control characters become escapes, written in upper-case hex as \x1B. The bytes 0x5C
    // and 0x7C inside the GBK case, which read as backslash and bar on their own, stay as they
    // are, and so do the backslashes of the path.
    const Case cases[] = {
        {"ID1\n2015-03-06 23:59:58 : [Error] forged", "ID1\\n2015-03-06 23:59:58 : [Error] forged"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("\x01\x1b[2J\x7f", 6), "\\x01\\x1B[2J\\x7F"},
        {"\xD5\xC5\xC8\xFD \xB0\x5C\x7C",
         "\xD5\xC5\xC8\xFD \xB0\x5C\x7C"},  // GBK: trail bytes >= 0x40
        {"C:\\data\\new.bmp", "C:\\data\\new.bmp"},
    };
    DailyLog log(dir_.path());
    std::string expected;
    for (const Case& c : cases) {
        // Each case's text goes in through %s, so the escaping is applied to the argument, between
        // fixed bytes of the format.
        log.Append(DailyLog::kDebug, "\xD6\xA4\xBC\xFE%s!", c.text.c_str());
        expected += "2015-03-06 23:59:58 : [Debug] \xD6\xA4\xBC\xFE" + c.written + "!\n";
    }
    EXPECT_EQ(TempDir::ReadText(log.CurrentPath()), expected);
}

TEST_F(DailyLogTest, SwitchesFilesAtMidnightAndLeavesTheOldDayAlone) {
    DailyLog log(dir_.path());
    log.Append(1, "before");
    // The date is now the next day: the next Append opens a file named for it, and the old file
    // keeps its single line.
    now_ = LocalTime(2015, 3, 7, 0, 0, 1);
    log.Append(1, "after");
    log.Append(1, "after again");
    EXPECT_EQ(TempDir::ReadText(dir_.File("2015-03-06.log")),
              "2015-03-06 23:59:58 : [Debug] before\n");
    EXPECT_EQ(TempDir::ReadText(dir_.File("2015-03-07.log")),
              "2015-03-07 00:00:01 : [Debug] after\n2015-03-07 00:00:01 : [Debug] after again\n");
}

TEST_F(DailyLogTest, CutsLongMessages) {
    DailyLog log(dir_.path());
    log.Append(1, "%s", std::string(10000, 'x').c_str());
    std::string content = TempDir::ReadText(log.CurrentPath());
    // Of the 10000 characters, only the first 2047 of the message are written, followed by the
    // newline.
    EXPECT_EQ(content, "2015-03-06 23:59:58 : [Debug] " + std::string(2047, 'x') + "\n");
}

TEST_F(DailyLogTest, ConcurrentWritersNeverInterleave) {
    DailyLog log(dir_.path());
    auto writer = [&log](char c) {
        // A write torn between threads would mix a and b within one line, and the regex would then
        // miss that line.
        for (int i = 0; i < 200; ++i) log.Append(1, "%s", std::string(500, c).c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::string content = TempDir::ReadText(log.CurrentPath());
    std::regex line("2015-03-06 23:59:58 : \\[Debug\\] (a{500}|b{500})\n");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
         it != std::sregex_iterator(); ++it) {
        ++lines;
    }
    EXPECT_EQ(lines, 400u);
    // Each line is the 30-character prefix (date 10, space, time 8, " : " 3, "[Debug]" 7, space),
    // then 500 characters and a newline, which is 531 bytes. So 400 lines make 212400 bytes, which
    // leaves no room for stray bytes between the matches.
    EXPECT_EQ(content.size(), 400u * (30 + 500 + 1));
}

TEST_F(DailyLogTest, FailsSilentlyWithoutItsFolderAndDoesNotRecreateIt) {
    const std::string folder = dir_.File("log/");
    DailyLog log(folder);
    std::filesystem::remove(folder);
    // The folder is gone: Append must drop the line without creating the folder again.
    log.Append(1, "lost");
    EXPECT_FALSE(TempDir::Exists(folder));
    std::filesystem::create_directory(folder);
    log.Append(1, "kept");
    // "lost" is absent, so a line that failed is not held back and written later.
    EXPECT_EQ(TempDir::ReadText(log.CurrentPath()), "2015-03-06 23:59:58 : [Debug] kept\n");
}

}  // namespace
}  // namespace kestrel
