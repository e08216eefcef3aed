// A log folder deeper than the log's path limit, built with the POSIX *at calls: a path that
// long is beyond the narrow Windows file calls, so this runs on Linux only.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "agent/log/DailyLog.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(DailyLogPathLimitTest, LineIsDroppedWhenThePathWouldBeTooLong) {
    TempDir dir_;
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
