// The file operations, the same on both systems: among them the replace-by-rename write that
// every file someone relies on goes through (the whole new content or the old file, never a mix,
// and no temporary left behind), and reads that refuse what is not a regular file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// Lists a folder's entry names; the tests use it to show that no temporary file was left beside
// the target.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    FileSystem::List(folder, names);
    return names;
}

TEST(FileSystemTest, WriteReplacingPutsTheWholeContentInPlace) {
    TempDir dir;
    const std::string path = dir.File("Kestrel.ini");
    ASSERT_TRUE(FileSystem::WriteReplacing(path, "[General]\r\nA=1\r\n"));
    EXPECT_EQ(TempDir::Read(path), "[General]\r\nA=1\r\n");
    // 3 << 20 = 3,145,728 bytes.
    const std::string big(3 << 20, 'x');  // more than one write call
    ASSERT_TRUE(FileSystem::WriteReplacing(path, big));
    EXPECT_EQ(TempDir::Read(path), big);
    // Empty content leaves an empty file, not a missing one.
    ASSERT_TRUE(FileSystem::WriteReplacing(path, ""));
    EXPECT_EQ(TempDir::Read(path), "");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Kestrel.ini"});
}

TEST(FileSystemTest, WriteReplacingThatFailsLeavesTheFolderAsItWas) {
    TempDir dir;
    std::string error;
    // No folder to write into.
    EXPECT_FALSE(FileSystem::WriteReplacing(dir.File("missing/Kestrel.ini"), "x", -1, &error));
    EXPECT_FALSE(error.empty());
    // A folder in the file's place cannot be replaced by a file.
    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("taken")));
    // A file inside the folder shows that the failed write below did not empty or replace the
    // folder.
    ASSERT_TRUE(FileSystem::WriteReplacing(dir.File("taken/inside"), "kept"));
    EXPECT_FALSE(FileSystem::WriteReplacing(dir.File("taken"), "x"));
    EXPECT_EQ(TempDir::Read(dir.File("taken/inside")), "kept");
    // Neither failed write left a temporary behind.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
}

TEST(FileSystemTest, CreateExclusiveNeverTakesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.File("entry.tmp");
    ASSERT_TRUE(FileSystem::CreateExclusive(path, {"head\n", "body"}));
    EXPECT_EQ(TempDir::Read(path), "head\nbody");
    std::string error;
    // The second create on the same path fails with a message and does not touch the first file's
    // content.
    EXPECT_FALSE(FileSystem::CreateExclusive(path, {"other"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::Read(path), "head\nbody");
}

TEST(FileSystemTest, ReplacePutsTheNewFileOverTheOld) {
    TempDir dir;
    TempDir::Write(dir.File("old"), "old");
    TempDir::Write(dir.File("new"), "new");
    // Replace moves the source's content onto the target's name, and the source name is gone
    // afterwards; a missing source fails with a message.
    ASSERT_TRUE(FileSystem::Replace(dir.File("new"), dir.File("old")));
    EXPECT_EQ(TempDir::Read(dir.File("old")), "new");
    EXPECT_FALSE(TempDir::Exists(dir.File("new")));
    std::string error;
    EXPECT_FALSE(FileSystem::Replace(dir.File("gone"), dir.File("old"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(FileSystem::SyncFile(dir.File("old")));
    EXPECT_FALSE(FileSystem::SyncFile(dir.File("gone")));
}

TEST(FileSystemTest, OpenFileSizeIsTheSizeNow) {
    TempDir dir;
    TempDir::Write(dir.File("file"), "12345");
    // Opened for appending, so the size reported is the file's current length, not a write
    // position.
    std::FILE* file = std::fopen(dir.File("file").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    ASSERT_TRUE(FileSystem::OpenFileSize(file, &size));
    EXPECT_EQ(size, 5u);
    std::fputs("678", file);
    // Until the flush, the three bytes sit in the stdio buffer, and the size would still read 5.
    std::fflush(file);
    ASSERT_TRUE(FileSystem::OpenFileSize(file, &size));
    EXPECT_EQ(size, 8u);
    std::fclose(file);
}

TEST(FileSystemTest, ReadRegularByWhatIsThere) {
    TempDir dir;
    TempDir::Write(dir.File("file"), "12345");
    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    std::string bytes;
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("file"), bytes), FileSystem::ReadResult::kOk);
    EXPECT_EQ(bytes, "12345");
    // A limit of 4 bytes on a 5-byte file gives kTooLarge rather than a truncated read.
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("file"), bytes, 4),
              FileSystem::ReadResult::kTooLarge);
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("none"), bytes), FileSystem::ReadResult::kMissing);
    EXPECT_EQ(FileSystem::ReadRegular(dir.File("folder"), bytes),
              FileSystem::ReadResult::kUnusable);
    EXPECT_EQ(FileSystem::ReadRegular("", bytes), FileSystem::ReadResult::kMissing);

    bool regular = false;
    // The size starts at 99 so that the folder case shows Inspect sets it to 0.
    uint64_t size = 99;
    ASSERT_TRUE(FileSystem::Inspect(dir.File("file"), &regular, &size));
    EXPECT_TRUE(regular);
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(FileSystem::Inspect(dir.File("folder"), &regular, &size));
    EXPECT_FALSE(regular);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(FileSystem::Inspect(dir.File("none"), &regular, &size));
}

TEST(FileSystemTest, ListRemoveAndWriteProblem) {
    TempDir dir;
    TempDir::Write(dir.File("a"), "");
    TempDir::Write(dir.File("b"), "");
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::List(dir.path(), names));
    // Sorted because List promises no order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(FileSystem::Remove(dir.File("a")));
    EXPECT_FALSE(FileSystem::Remove(dir.File("a")));
    EXPECT_FALSE(FileSystem::List(dir.File("none"), names));
    // An empty string means the file could be written; a path under a missing folder gives a
    // reason.
    EXPECT_EQ(FileSystem::WriteProblem(dir.File("Kestrel.ini")), "");
    EXPECT_NE(FileSystem::WriteProblem(Paths::SubFolder(dir.path(), "none") + "Kestrel.ini"), "");
}

TEST(FileSystemTest, LinkOrCopyKeepsTheOldFileThroughAReplace) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    TempDir::Write(dir.File("new"), "new agent");
    // Kestrel.old is made before the replace; since Replace puts a different file under the name
    // Kestrel, the old content stays under Kestrel.old whether LinkOrCopy linked or copied it.
    ASSERT_TRUE(FileSystem::LinkOrCopy(dir.File("Kestrel"), dir.File("Kestrel.old")));
    ASSERT_TRUE(FileSystem::Replace(dir.File("new"), dir.File("Kestrel")));
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "new agent");
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel.old")), "old agent");

    // Never over something already there, and never from nothing.
    std::string error;
    EXPECT_FALSE(FileSystem::LinkOrCopy(dir.File("Kestrel"), dir.File("Kestrel.old"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel.old")), "old agent");
    EXPECT_FALSE(FileSystem::LinkOrCopy(dir.File("missing"), dir.File("other")));
    EXPECT_FALSE(TempDir::Exists(dir.File("other")));
}

TEST(FileSystemTest, FreeSpaceAndFolders) {
    TempDir dir;
    uint64_t free = 0;
    ASSERT_TRUE(FileSystem::FreeSpace(dir.path(), &free));
    EXPECT_GT(free, 0u);
    // A folder path that does not exist gives false.
    EXPECT_FALSE(FileSystem::FreeSpace(dir.File("missing/"), &free));

    TempDir::Write(dir.File("file"), "x");
    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    EXPECT_TRUE(FileSystem::IsFolder(dir.File("folder")));
    EXPECT_FALSE(FileSystem::IsFolder(dir.File("file")));
    EXPECT_FALSE(FileSystem::IsFolder(dir.File("missing")));
}

}  // namespace
}  // namespace kestrel
