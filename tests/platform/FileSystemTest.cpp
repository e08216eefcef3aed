// The replace-by-rename write that every file someone relies on goes through, on both builds: the
// whole new content or the old file, never a mix, and no temporary left behind.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrel
