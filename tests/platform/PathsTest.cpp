#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

TEST(PathsTest, ProfilePathReplacesOnlyTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kestrel/Kestrel", "/opt/kestrel/Kestrel.ini"},
        {"/opt/kestrel/Kestrel.EXE", "/opt/kestrel/Kestrel.ini"},
        {"/opt/kestrel/update.exe", "/opt/kestrel/update.ini"},
        {"/opt/my.dir/Kestrel", "/opt/my.dir/Kestrel.ini"},
        {"/opt/.hidden", "/opt/.hidden.ini"},
    };
    for (auto [exe, ini] : cases) EXPECT_EQ(Paths::ProfilePathFor(exe), ini) << exe;
}

TEST(PathsTest, ProgramFolderEndsWithSlash) {
    std::string dir = Paths::ModuleDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(Paths::ExecutablePath().rfind(dir, 0), 0u);
    EXPECT_EQ(Paths::ApplicationName(), "platform_test");
}

TEST(PathsTest, WorkFolderIsPrivate) {
    std::string work = Paths::PrivateWorkDir();
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.back(), '/');
    struct stat st {};
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PathsTest, TempFolderFallsBackToAPrivateOneUnderTmp) {
    std::string savedTmp = std::getenv("TMPDIR"), savedRun = std::getenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    std::string temp = Paths::PrivateTempDir();
    setenv("TMPDIR", savedTmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
    EXPECT_EQ(temp, "/tmp/kestrel-" + std::to_string(geteuid()) + "/");
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace kestrel
