#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(ProfileFileTest, ReadsAsTheWindowsProfileCallsDo) {
    const ReadCase cases[] = {
        {"plain", "[General]\nServerAddr=http://a\n", "General", "ServerAddr", "http://a"},
        {"names ignore case", "[gEnErAl]\nserveraddr=x\n", "General", "ServerAddr", "x"},
        {"value trimmed", "[General]\n  Key  =  a b  \n", "General", "Key", "a b"},
        {"quotes dropped", "[General]\nKey=\"quoted\"\n", "General", "Key", "quoted"},
        {"first match wins", "[General]\nKey=1\nKey=2\n", "General", "Key", "1"},
        {"other section", "[Update]\nKey=1\n[General]\nKey=2\n", "General", "Key", "2"},
        {"crlf file", "[General]\r\nKey=v\r\n", "General", "Key", "v"},
        {"comment skipped", "[General]\n;Key=c\nKey=v\n", "General", "Key", "v"},
        {"missing key", "[General]\nOther=1\n", "General", "Key", "default"},
        {"missing section", "[Other]\nKey=1\n", "General", "Key", "default"},
        {"empty file", "", "General", "Key", "default"},
        {"binary junk", "\x01\x02[\xff\n=\n\0\0Key=1", "General", "Key", "default"},
        {"empty value", "[General]\nKey=\n", "General", "Key", ""},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.content, std::char_traits<char>::length(c.content));
        if (std::string(c.name) == "binary junk") content = std::string(c.content, 14);  // has NULs
        TempDir::Write(dir.File("a.ini"), content);
        EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), c.section, c.key, "default"),
                  c.expected);
    }
}

TEST(ProfileFileTest, ReadCutsToTheBufferAndMissingFileGivesDefaults) {
    TempDir dir;
    TempDir::Write(dir.File("a.ini"), "[General]\nKey=" + std::string(10000, 'x') + "\n");
    EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), "General", "Key", "").size(), 254u);
    EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), "General", "Key", "", 200).size(), 199u);
    EXPECT_EQ(ProfileFile::ReadString(dir.File("none.ini"), "General", "Key", "d"), "d");
    EXPECT_EQ(ProfileFile::ReadInt(dir.File("none.ini"), "General", "Key", 7), 7);
}

TEST(ProfileFileTest, ReadIntTakesTheDecimalPrefix) {
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {" 42abc", 42}, {"-3", -3}, {"abc", 0}, {"", 0}, {"99999999999", 2147483647},
    };
    TempDir dir;
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        TempDir::Write(dir.File("a.ini"), std::string("[General]\nN=") + text + "\n");
        EXPECT_EQ(ProfileFile::ReadInt(dir.File("a.ini"), "General", "N", 5), expected);
    }
}

TEST(ProfileFileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "; site settings\r\n[general]\r\nserveraddr = old\r\nExtra=keep me\r\n"
                         "\r\n[Update]\r\nKestrel.exe=1.0.2\r\n");
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    EXPECT_EQ(TempDir::Read(path), "; site settings\r\n[general]\r\nServerAddr=http://new\r\n"
                                   "Extra=keep me\r\n\r\n[Update]\r\nKestrel.exe=1.0.2\r\n");
}

TEST(ProfileFileTest, WriteCreatesFileSectionAndKey) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ShowUpdateTip", "0"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Other", "x"));
    EXPECT_EQ(TempDir::Read(path),
              "[Update]\nKestrel.exe=1.0.3\nOther=x\n[General]\nShowUpdateTip=0\n");
}

TEST(ProfileFileTest, WriteRefusesLineBreaksSoNoKeyCanBeForged) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "DeviceId", "1\n[General]\nX=1"));
    EXPECT_FALSE(TempDir::Exists(path));
}

TEST(ProfileFileTest, WriteToReadOnlyFolderFailsAndLeavesTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[General]\nKey=1\n");
    chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "Key", "2"));
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(TempDir::Read(path), "[General]\nKey=1\n");
}

TEST(ProfileFileTest, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                ProfileFile::WriteString(path, "General", "K" + std::to_string(t * 100 + i), "v");
            }
        });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(ProfileFile::ReadString(path, "General", "K" + std::to_string(t * 100 + i), ""),
                      "v");
        }
    }
}

}  // namespace
}  // namespace kestrel
