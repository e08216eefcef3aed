// A file written by one thread and read back by another while it grows, on both builds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/FileReader.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// Reads from offset bytes.size() in 7-byte chunks until ReadAt returns 0 at the end; a negative
// result gives "(error)". For example, "hello, world" (12 bytes) takes reads of 7 and 5, then 0.
std::string ReadAll(FileReader& reader) {
    std::string bytes;
    char buffer[7];  // several reads even for short texts
    for (;;) {
        const int64_t n = reader.ReadAt(bytes.size(), buffer, sizeof buffer);
        if (n <= 0) return n < 0 ? "(error)" : bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

TEST(OutputFileTest, EachFileGetsANewNameOfItsOwn) {
    TempDir dir;
    std::set<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        OutputFile file = OutputFile::CreateUnique(dir.path(), ".update-");
        ASSERT_TRUE(file.isOpen());
        const std::string name = file.path().substr(dir.path().size());
        EXPECT_EQ(name.rfind(".update-", 0), 0u);
        // The 8-character prefix followed by a 6-character unique part.
        EXPECT_EQ(name.size(), 8u + 6u);
        paths.insert(file.path());
    }
    EXPECT_EQ(paths.size(), 20u);

    // In a folder that does not exist nothing is opened and the path is empty; Write and Flush
    // fail, Close still returns true, and no reader can be opened.
    OutputFile nowhere = OutputFile::CreateUnique(dir.File("missing/"), "x-");
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_EQ(nowhere.path(), "");
    EXPECT_FALSE(nowhere.Write("a", 1));
    EXPECT_FALSE(nowhere.Flush());
    EXPECT_TRUE(nowhere.Close());
    EXPECT_FALSE(nowhere.OpenReader().isOpen());
}

TEST(OutputFileTest, AReaderSeesWhatWasWrittenAndOutlivesTheWriter) {
    TempDir dir;
    OutputFile file = OutputFile::CreateUnique(dir.path(), "staged-");
    ASSERT_TRUE(file.isOpen());
    FileReader reader = file.OpenReader();
    ASSERT_TRUE(reader.isOpen());
    ASSERT_TRUE(file.Write("hello", 5));
    EXPECT_EQ(ReadAll(reader), "hello");
    // Reading did not move where the writer goes on.
    ASSERT_TRUE(file.Write(", world", 7));
    char middle[5] = {};
    // At offset 3 of "hello, world", 5 bytes give "lo, w"; reading at an offset does not move
    // where the writer appends.
    EXPECT_EQ(reader.ReadAt(3, middle, sizeof middle), 5);
    EXPECT_EQ(std::string(middle, 5), "lo, w");
    // Offset 12 equals the length, so 0 bytes are read; an offset far past the end also gives 0,
    // not an error.
    EXPECT_EQ(reader.ReadAt(12, middle, sizeof middle), 0);        // at the end
    EXPECT_EQ(reader.ReadAt(1u << 30, middle, sizeof middle), 0);  // far beyond it
    // Passes even though the file named here does not exist, with 0644 given as the mode.
    ASSERT_TRUE(file.TakeModeOf(dir.File("none"), 0644));
    file.StartFlush();
    ASSERT_TRUE(file.Flush());
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(file.isOpen());
    // The reader still works after the writer has closed.
    EXPECT_EQ(ReadAll(reader), "hello, world");
    EXPECT_EQ(TempDir::Read(file.path()), "hello, world");
}

TEST(OutputFileTest, RenamedAndRemovedWhileOpenForReading) {
    // A staged file is put in place, or dropped, while its hash may still hold it.
    TempDir dir;
    OutputFile file = OutputFile::CreateUnique(dir.path(), "staged-");
    ASSERT_TRUE(file.Write("new", 3));
    FileReader reader = file.OpenReader();
    ASSERT_TRUE(file.Close());
    TempDir::Write(dir.File("target"), "old");
    // Replacing the target while a reader holds the staged file works, and the reader still sees
    // "new".
    ASSERT_TRUE(FileSystem::Replace(file.path(), dir.File("target")));
    EXPECT_EQ(TempDir::Read(dir.File("target")), "new");
    EXPECT_EQ(ReadAll(reader), "new");

    OutputFile dropped = OutputFile::CreateUnique(dir.path(), "staged-");
    FileReader held = dropped.OpenReader();
    ASSERT_TRUE(dropped.Write("half", 4));
    // Removing a file that both a writer and a reader still hold succeeds, and nothing is left
    // once both are closed.
    EXPECT_TRUE(FileSystem::Remove(dropped.path()));
    held.Close();
    dropped.Close();
    EXPECT_FALSE(TempDir::Exists(dropped.path()));
}

TEST(FileReaderTest, OpensOnlyWhatIsThere) {
    TempDir dir;
    TempDir::Write(dir.File("f"), "content");
    FileReader reader = FileReader::Open(dir.File("f"));
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(ReadAll(reader), "content");
    FileReader moved = std::move(reader);
    // A moved-from reader is left closed.
    EXPECT_FALSE(reader.isOpen());  // NOLINT(bugprone-use-after-move): moved from is empty
    EXPECT_EQ(ReadAll(moved), "content");
    moved.Close();
    char c = 0;
    // Reading after Close returns -1.
    EXPECT_EQ(moved.ReadAt(0, &c, 1), -1);
    EXPECT_FALSE(FileReader::Open(dir.File("missing")).isOpen());
}

}  // namespace
}  // namespace kestrel
