/*
 * Checks the Linux path helpers: the profile path derived from a program path, folder splitting,
 * and the private work and temporary folders. Candidate folders from TMPDIR and XDG_RUNTIME_DIR
 * are used only when they are private folders of this user; otherwise a private
 * /tmp/kestrel-<euid>/ is used. InstanceLock picks its folder from the same candidates. Tests that
 * change these variables restore them afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

// A dot in a folder name or a leading dot of a hidden name is not an extension: "/opt/.hidden"
// gains ".ini". "Kestrel.EXE" loses its extension regardless of case.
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
    // The binary's own file name, without its folder.
    EXPECT_EQ(Paths::ApplicationName(), "platform_test");
}

TEST(PathsTest, ProgramFileNamesAndFolders) {
    EXPECT_EQ(Paths::ProgramFileName("update"), "update");
    EXPECT_EQ(Paths::FolderOf("/opt/kestrel/Kestrel"), "/opt/kestrel/");
    EXPECT_EQ(Paths::FolderOf("/Kestrel"), "/");
    EXPECT_EQ(Paths::FolderOf("Kestrel"), "");
    // Only '/' separates folders on Linux.
    EXPECT_EQ(Paths::FolderOf("/opt/a\\b"), "/opt/");  // a backslash is part of a Linux name
    EXPECT_EQ(Paths::SubFolder("/opt/kestrel/", "log"), "/opt/kestrel/log/");
}

TEST(PathsTest, WorkFolderIsPrivate) {
    std::string work = Paths::PrivateWorkDir();
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.back(), '/');
    struct stat st {};
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    // Exactly 0700: no bits for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PathsTest, TempFolderFallsBackToAPrivateOneUnderTmp) {
    // Both variables are restored right after the call, before any assertion can end the test
    // early.
    std::string savedTmp = std::getenv("TMPDIR"), savedRun = std::getenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    std::string temp = Paths::PrivateTempDir();
    setenv("TMPDIR", savedTmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
    EXPECT_EQ(temp, "/tmp/kestrel-" + std::to_string(geteuid()) + "/");
    struct stat st {};
    // lstat is used so that a link at that path is not followed: a real directory must be there.
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// $TMPDIR and $XDG_RUNTIME_DIR are taken only when they are private folders of this user; a
// shared or foreign one is passed over, for the temporary folder and the instance lock alike.
TEST(PathsTest, SharedOrForeignTempFoldersArePassedOver) {
    test::TempDir dir;
    // chmod follows mkdir because the umask can clear bits that mkdir asked for, such as those of
    // 01777.
    auto folder = [&](const char* name, mode_t mode, uid_t owner) {
        const std::string path = dir.File(name);
        mkdir(path.c_str(), 0700);
        chmod(path.c_str(), mode);
        if (owner != geteuid()) chown(path.c_str(), owner, owner);
        return path;
    };
    const std::string mine = folder("mine", 0700, geteuid());
    const std::string run = folder("run", 0700, geteuid());
    const std::string shared = folder("shared", 01777, geteuid());
    const std::string group = folder("group", 0770, geteuid());
    const std::string foreign = folder("foreign", 0700, geteuid() + 1);
    test::TempDir::Write(dir.File("file"), "x");
    const std::string fallback = "/tmp/kestrel-" + std::to_string(geteuid()) + "/";
    struct Case {
        std::string tmpdir, runtime, temp, lock;
    };
    // The temporary folder prefers TMPDIR and the lock prefers XDG_RUNTIME_DIR. Each falls back to
    // the other, then to the /tmp fallback: with a private TMPDIR and a shared runtime folder,
    // both land in TMPDIR.
    const Case cases[] = {
        {mine, run, mine + "/", run + "/"},
        {shared, run, run + "/", run + "/"},
        {group, run, run + "/", run + "/"},
        {foreign, run, run + "/", run + "/"},
        {dir.File("file"), run, run + "/", run + "/"},
        {mine, shared, mine + "/", mine + "/"},
        {shared, shared, fallback, fallback},
        {"", "", fallback, fallback},
    };
    const std::string savedTmp = std::getenv("TMPDIR"), savedRun = std::getenv("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir + " | " + c.runtime);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        EXPECT_EQ(Paths::PrivateTempDir(), c.temp);
        InstanceLock lock("KestrelPathsTest");
        // The lock file is the chosen folder followed by the lock's name.
        EXPECT_EQ(lock.path(), c.lock + "KestrelPathsTest");
    }
    setenv("TMPDIR", savedTmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
    // The fallback cases leave a lock file in the shared /tmp folder; it is removed here.
    unlink((fallback + "KestrelPathsTest").c_str());
}

}  // namespace
}  // namespace kestrel
