// The spool's folder and entries are the user's alone: modes 0700 and 0600. On Windows they take
// the access list of the user's own folder above them, which no mode shows, so this runs on Linux.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agent/log/DailyLog.h"
#include "agent/server/UploadSpool.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(UploadSpoolModesTest, FolderAndEntriesArePrivate) {
    TempDir dir;
    const std::string folder = dir.File("spool/");
    DailyLog log(dir.File("log/"));
    UploadSpool spool(folder, UploadSpool::Limits{100, 1 << 20}, log);
    ASSERT_TRUE(spool.Open());
    std::string name;
    ASSERT_EQ(spool.Add("CmdType=SaveCaptureData", &name), UploadSpool::AddResult::kStored);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kestrel
