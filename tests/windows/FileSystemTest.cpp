// File operations with the Win32 calls: private creation, the write-through replace, reads
// that refuse what is not a regular file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// Each test makes its own TempDir, writes the starting files with TempDir::Write and checks
// results with TempDir::Read and TempDir::Exists, so what it sees does not depend on FileSystem's
// own reads. A call that fails is expected to return false and, where an error string is passed,
// to fill it with something. No state is shared between tests, so they need no order.
TEST(Win32FileSystem, CreateExclusiveNeverTakesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.File("entry.tmp");
    ASSERT_TRUE(FileSystem::CreateExclusive(path, {"head\n", "body"}));
    EXPECT_EQ(TempDir::Read(path), "head\nbody");
    std::string error;
    // A second exclusive create on the same path must fail and leave the first content byte for
    // byte.
    EXPECT_FALSE(FileSystem::CreateExclusive(path, {"other"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::Read(path), "head\nbody");
}

TEST(Win32FileSystem, ReplacePutsTheNewFileOverTheOld) {
    TempDir dir;
    TempDir::Write(dir.File("old"), "old");
    TempDir::Write(dir.File("new"), "new");
    // After a replace the old name holds the new bytes and the new name is gone, so it is a move
    // and not a copy.
    ASSERT_TRUE(FileSystem::Replace(dir.File("new"), dir.File("old")));
    EXPECT_EQ(TempDir::Read(dir.File("old")), "new");
    EXPECT_FALSE(TempDir::Exists(dir.File("new")));
    std::string error;
    // With the source missing the replace fails, fills the error and leaves "old" as it was.
    EXPECT_FALSE(FileSystem::Replace(dir.File("gone"), dir.File("old"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(FileSystem::SyncFile(dir.File("old")));
    EXPECT_FALSE(FileSystem::SyncFile(dir.File("gone")));
}

// A copy goes over the target in one step; where it cannot, the target stays as it was and no
// temporary is left: a missing source, a folder in the target's place, a program file in use.
TEST(Win32FileSystem, CopyOverReplacesTheTargetOrLeavesItAlone) {
    TempDir dir;
    const std::string to = dir.File("update.exe");
    TempDir::Write(dir.File("update1.exe"), "new");
    TempDir::Write(to, "old");
    // Unlike Replace, the source is still there after the copy, holding the same bytes.
    ASSERT_TRUE(FileSystem::CopyOver(dir.File("update1.exe"), to));
    EXPECT_EQ(TempDir::Read(to), "new");
    EXPECT_EQ(TempDir::Read(dir.File("update1.exe")), "new");

    std::string error;
    EXPECT_FALSE(FileSystem::CopyOver(dir.File("none.exe"), to, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::Read(to), "new");

    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    // A folder cannot be overwritten by a file copy, so the call must refuse it.
    EXPECT_FALSE(FileSystem::CopyOver(to, dir.File("folder")));

    // As a running program holds its file: open, without leave to delete or rename it.
    TempDir::Write(dir.File("update1.exe"), "newer");
    // The share mode is FILE_SHARE_READ alone, so any later open that asks to delete, rename or
    // write this file is refused while the handle stays open.
    HANDLE inUse = CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FileSystem::CopyOver(dir.File("update1.exe"), to));
    CloseHandle(inUse);
    // The target still holds "new" from the first copy, not "newer".
    EXPECT_EQ(TempDir::Read(to), "new");

    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::List(dir.path(), names));
    std::sort(names.begin(), names.end());
    // Only the three names are listed, so no temporary survived the failed copies. The list is
    // sorted because the test does not rely on List's order.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "update.exe", "update1.exe"}));
}

TEST(Win32FileSystem, OpenFileSizeIsTheSizeNow) {
    TempDir dir;
    TempDir::Write(dir.File("file"), "12345");
    // Append mode keeps the five bytes already written, so the first size is 5.
    std::FILE* file = std::fopen(dir.File("file").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    ASSERT_TRUE(FileSystem::OpenFileSize(file, &size));
    EXPECT_EQ(size, 5u);
    std::fputs("678", file);
    // The flush sends the buffered "678" down to the file before the size is asked for, giving 5 +
    // 3 = 8.
    std::fflush(file);
    ASSERT_TRUE(FileSystem::OpenFileSize(file, &size));
    EXPECT_EQ(size, 8u);
    std::fclose(file);
}

TEST(Win32FileSystem, ReadRegularByWhatIsThere) {
    TempDir dir;
    TempDir::Write(dir.File("file"), "12345");
    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    std::string bytes;
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("file"), bytes), FileSystem::ReadResult::kOk);
    EXPECT_EQ(bytes, "12345");
    // A limit of 4 below the file's 5 bytes gives kTooLarge rather than a cut read.
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("file"), bytes, 4),
              FileSystem::ReadResult::kTooLarge);
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("none"), bytes), FileSystem::ReadResult::kMissing);
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("folder"), bytes),
              FileSystem::ReadResult::kUnusable);
    // An empty path reads as missing, not as unusable.
    EXPECT_EQ(FileSystem::ReadRegular("", bytes), FileSystem::ReadResult::kMissing);

    bool regular = false;
    // The size starts at 99 so the folder case shows that Inspect writes 0 itself.
    uint64_t size = 99;
    ASSERT_TRUE(FileSystem::Inspect(dir.File("file"), &regular, &size));
    EXPECT_TRUE(regular);
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(FileSystem::Inspect(dir.File("folder"), &regular, &size));
    EXPECT_FALSE(regular);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(FileSystem::Inspect(dir.File("none"), &regular, &size));
}

TEST(Win32FileSystem, ListRemoveAndWriteProblem) {
    TempDir dir;
    TempDir::Write(dir.File("a"), "");
    TempDir::Write(dir.File("b"), "");
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::List(dir.path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(FileSystem::Remove(dir.File("a")));
    EXPECT_FALSE(FileSystem::Remove(dir.File("a")));
    EXPECT_FALSE(FileSystem::List(dir.File("none"), names));
    // A file that does not exist yet has no write problem as long as its folder exists. A missing
    // folder gives a non-empty description.
    EXPECT_EQ(FileSystem::WriteProblem(dir.File("Kestrel.ini")), "");
    EXPECT_NE(FileSystem::WriteProblem(dir.File("none\\Kestrel.ini")), "");
}

}  // namespace
}  // namespace kestrel
