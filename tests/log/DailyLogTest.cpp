#include "agent/log/DailyLog.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>
#include <thread>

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
        now_ = LocalTime(2015, 3, 6, 23, 59, 58);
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
    log.Append(DailyLog::kError, "line\nbreak");
    log.Append(0, "never written");
    log.Append(4, "level four");
    EXPECT_EQ(TempDir::Read(folder + "2015-03-06.log"),
              "2015-03-06 23:59:58 : [Debug] 收到心跳返回消息,时间:x\n"
              "2015-03-06 23:59:58 : [Warning] w 2\n"
              "2015-03-06 23:59:58 : [Error] line\nbreak\n"
              "2015-03-06 23:59:58 : [4] level four\n");
}

TEST_F(DailyLogTest, SwitchesFilesAtMidnightAndLeavesTheOldDayAlone) {
    DailyLog log(dir_.path());
    log.Append(1, "before");
    now_ = LocalTime(2015, 3, 7, 0, 0, 1);
    log.Append(1, "after");
    log.Append(1, "after again");
    EXPECT_EQ(TempDir::Read(dir_.File("2015-03-06.log")), "2015-03-06 23:59:58 : [Debug] before\n");
    EXPECT_EQ(TempDir::Read(dir_.File("2015-03-07.log")),
              "2015-03-07 00:00:01 : [Debug] after\n2015-03-07 00:00:01 : [Debug] after again\n");
}

TEST_F(DailyLogTest, CutsLongMessages) {
    DailyLog log(dir_.path());
    log.Append(1, "%s", std::string(10000, 'x').c_str());
    std::string content = TempDir::Read(log.CurrentPath());
    EXPECT_EQ(content, "2015-03-06 23:59:58 : [Debug] " + std::string(2047, 'x') + "\n");
}

TEST_F(DailyLogTest, ConcurrentWritersNeverInterleave) {
    DailyLog log(dir_.path());
    auto writer = [&log](char c) {
        for (int i = 0; i < 200; ++i) log.Append(1, "%s", std::string(500, c).c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::string content = TempDir::Read(log.CurrentPath());
    std::regex line("2015-03-06 23:59:58 : \\[Debug\\] (a{500}|b{500})\n");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
         it != std::sregex_iterator(); ++it) {
        ++lines;
    }
    EXPECT_EQ(lines, 400u);
    EXPECT_EQ(content.size(), 400u * (30 + 500 + 1));
}

TEST_F(DailyLogTest, FailsSilentlyWithoutItsFolderAndDoesNotRecreateIt) {
    const std::string folder = dir_.File("log/");
    DailyLog log(folder);
    rmdir(folder.c_str());
    log.Append(1, "lost");
    EXPECT_FALSE(TempDir::Exists(folder));
    mkdir(folder.c_str(), 0755);
    log.Append(1, "kept");
    EXPECT_EQ(TempDir::Read(log.CurrentPath()), "2015-03-06 23:59:58 : [Debug] kept\n");
}

TEST_F(DailyLogTest, LineIsDroppedWhenThePathWouldBeTooLong) {
    // A real folder deeper than the path limit, built one level at a time.
    const std::string part(200, 'd');
    std::vector<int> levels{open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)};
    std::string folder = dir_.path();
    while (folder.size() <= DailyLog::kPathLimit) {
        ASSERT_EQ(mkdirat(levels.back(), part.c_str(), 0700), 0);
        levels.push_back(openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        folder += part + "/";
    }
    DailyLog log(folder);
    log.Append(1, "nowhere");
    EXPECT_GT(log.CurrentPath().size(), DailyLog::kPathLimit);
    DIR* deepest = fdopendir(dup(levels.back()));
    int entries = 0;
    while (dirent* e = readdir(deepest)) entries += e->d_name[0] != '.';
    closedir(deepest);
    EXPECT_EQ(entries, 0);
    // Too deep for an ordinary recursive removal: take it down level by level.
    for (size_t i = levels.size() - 1; i > 0; --i) {
        close(levels[i]);
        unlinkat(levels[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    close(levels[0]);
}

}  // namespace
}  // namespace kestrel
