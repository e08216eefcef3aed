// The replace-by-rename write that every file someone relies on goes through, on both builds: the
// whole new content or the old file, never a mix, and no temporary left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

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
    const std::string big(3 << 20, 'x');  // more than one write call
    ASSERT_TRUE(FileSystem::WriteReplacing(path, big));
    EXPECT_EQ(TempDir::Read(path), big);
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
    ASSERT_TRUE(FileSystem::WriteReplacing(dir.File("taken/inside"), "kept"));
    EXPECT_FALSE(FileSystem::WriteReplacing(dir.File("taken"), "x"));
    EXPECT_EQ(TempDir::Read(dir.File("taken/inside")), "kept");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
}

TEST(FileSystemTest, LinkOrCopyKeepsTheOldFileThroughAReplace) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    TempDir::Write(dir.File("new"), "new agent");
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
    EXPECT_FALSE(FileSystem::FreeSpace(dir.File("missing/"), &free));

    TempDir::Write(dir.File("file"), "x");
    ASSERT_TRUE(FileSystem::MakeFolder(dir.File("folder")));
    EXPECT_TRUE(FileSystem::IsFolder(dir.File("folder")));
    EXPECT_FALSE(FileSystem::IsFolder(dir.File("file")));
    EXPECT_FALSE(FileSystem::IsFolder(dir.File("missing")));
}

}  // namespace
}  // namespace kestrel
