// File operations where Windows has rules of its own: a program file in use cannot be replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// A copy goes over the target in one step; where it cannot, the target stays as it was and no
// temporary is left: a missing source, a folder in the target's place, a program file in use.
TEST(Win32FileSystem, CopyOverReplacesTheTargetOrLeavesItAlone) {
    TempDir dir;
    const std::string to = dir.File("update.exe");
    TempDir::Write(dir.File("update1.exe"), "new");
    TempDir::Write(to, "old");
    ASSERT_TRUE(FileSystem::CopyOver(dir.File("update1.exe"), to));
    EXPECT_EQ(TempDir::Read(to), "new");
    EXPECT_EQ(TempDir::Read(dir.File("update1.exe")), "new");

    std::string error;
    EXPECT_FALSE(FileSystem::CopyOver(dir.File("none.exe"), to, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::Read(to), "new");

    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    EXPECT_FALSE(FileSystem::CopyOver(to, dir.File("folder")));

    // As a running program holds its file: open, without leave to delete or rename it.
    TempDir::Write(dir.File("update1.exe"), "newer");
    HANDLE inUse = CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FileSystem::CopyOver(dir.File("update1.exe"), to));
    CloseHandle(inUse);
    EXPECT_EQ(TempDir::Read(to), "new");

    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::List(dir.path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "update.exe", "update1.exe"}));
}

}  // namespace
}  // namespace kestrel
