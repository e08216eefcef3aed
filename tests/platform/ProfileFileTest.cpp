// The profile semantics the agent relies on, the same on both systems (on Windows the system's
// own profile calls).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ProfileFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// Each case writes one profile and reads one key with "default" as the fallback, so an expected
// "default" means the lookup found nothing. The table covers LF, CRLF and bare CR line ends,
// case-blind names, trimming, dropped quotes, comments and junk bytes.
TEST(ProfileFileTest, ReadsAsTheWindowsProfileCallsDo) {
    const struct {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        // What ReadString must return; an empty string here is a key that was found with no value.
        const char* expected;
    } cases[] = {
        {"plain", "[General]\nServerAddr=http://a\n", "General", "ServerAddr", "http://a"},
        {"plain crlf", "[General]\r\nServerAddr=http://a\r\n", "General", "ServerAddr", "http://a"},
        {"names ignore case", "[gEnErAl]\nserveraddr=x\n", "General", "ServerAddr", "x"},
        {"names ignore case crlf", "[gEnErAl]\r\nserveraddr=x\r\n", "General", "ServerAddr", "x"},
        {"value trimmed", "[General]\n  Key  =  a b  \n", "General", "Key", "a b"},
        {"value trimmed crlf", "[General]\r\n  ServerAddr  =  a b  \r\n", "General", "ServerAddr",
         "a b"},
        {"quotes dropped", "[General]\nKey=\"quoted\"\n", "General", "Key", "quoted"},
        {"first match wins", "[General]\nKey=1\nKey=2\n", "General", "Key", "1"},
        {"other section", "[Update]\nKey=1\n[General]\nKey=2\n", "General", "Key", "2"},
        {"other section first crlf", "[Update]\r\nServerAddr=1\r\n[General]\r\nServerAddr=2\r\n",
         "General", "ServerAddr", "2"},
        {"crlf file", "[General]\r\nKey=v\r\n", "General", "Key", "v"},
        {"comment skipped", "[General]\n;Key=c\nKey=v\n", "General", "Key", "v"},
        {"missing key", "[General]\nOther=1\n", "General", "Key", "default"},
        {"missing section", "[Other]\nKey=1\n", "General", "Key", "default"},
        {"empty file", "", "General", "Key", "default"},
        {"binary junk", std::string("\x01\x02[\xff\n=\n\0\0Key=1", 14), "General", "Key",
         "default"},
        {"empty value", "[General]\nKey=\n", "General", "Key", ""},
        {"bare cr lines", "[General]\rKey=v\rOther=1", "General", "Key", "v"},
        {"bare cr before a section", "[A]\rKey=a\r[General]\r\nKey=g", "General", "Key", "g"},
    };
    TempDir dir;
    // The same file is rewritten on each pass, so no case can see content left by an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::Write(dir.File("a.ini"), c.content);
        EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), c.section, c.key, "default"),
                  c.expected);
    }
}

// Results are cut to one less than the buffer size: an explicit 200 gives 199 characters, and the
// default buffer gives 254.
TEST(ProfileFileTest, ReadCutsToTheBufferAndMissingFileGivesDefaults) {
    TempDir dir;
    TempDir::Write(dir.File("a.ini"), "[General]\r\nKey=" + std::string(10000, 'x') + "\r\n");
    EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), "General", "Key", "").size(), 254u);
    EXPECT_EQ(ProfileFile::ReadString(dir.File("a.ini"), "General", "Key", "", 200).size(), 199u);
    // The default value is cut the same way, so 300 'd's come back as 254.
    EXPECT_EQ(
        ProfileFile::ReadString(dir.File("a.ini"), "General", "None", std::string(300, 'd')).size(),
        254u);
    // For a missing file, ReadString returns the default whole and ReadInt returns its default.
    EXPECT_EQ(ProfileFile::ReadString(dir.File("none.ini"), "General", "Key", "d"), "d");
    EXPECT_EQ(ProfileFile::ReadInt(dir.File("none.ini"), "General", "Key", 7), 7);
}

// Empty and out-of-range values are read differently by each system (tests under linux/ and
// win32/).
TEST(ProfileFileTest, ReadIntTakesTheDecimalPrefix) {
    // ReadInt skips leading blanks and reads a signed decimal prefix: " 42abc" gives 42 and "-3"
    // gives -3. Text with no digits, such as "abc", gives 0, not the default 5.
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {" 42abc", 42}, {"-3", -3}, {"abc", 0}};
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        TempDir::Write(path, std::string("[General]\r\nN=") + text + "\r\n");
        EXPECT_EQ(ProfileFile::ReadInt(path, "General", "N", 5), expected);
    }
    // Only a key that is absent yields the default. Compare "abc" above, which yields 0.
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "Missing", 5), 5);
}

// The file spells the section and key in lower case, so the write must match them without regard
// to case and must not add a second General section.
TEST(ProfileFileTest, WriteReplacesInPlaceAndKeepsTheOtherKeys) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path,
                   "[general]\r\nserveraddr=old\r\nExtra=keep me\r\n\r\n"
                   "[Update]\r\nKestrel.exe=1.0.2\r\n");
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", ""), "http://new");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "Extra", ""), "keep me");
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Kestrel.exe", ""), "1.0.2");
    const std::string text = TempDir::Read(path);
    // "old" must be gone from the file, so the line was replaced, not shadowed by a later one.
    EXPECT_EQ(text.find("old"), std::string::npos) << text;
    // The new value comes before Extra, so it took the old line's place instead of being appended
    // after the section.
    EXPECT_LT(text.find("http://new"), text.find("Extra")) << text;  // in place, not appended
}

// The first write creates the file. The second appends a new section after Update. The third adds
// a key to the existing Update section, and each value must read back.
TEST(ProfileFileTest, WriteCreatesFileSectionAndKey) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ShowUpdateTip", "0"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Other", "x"));
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Kestrel.exe", ""), "1.0.3");
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Other", ""), "x");
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "ShowUpdateTip", 9), 0);
}

// A file an editor saved with a UTF-8 byte-order mark: its first section is found, a write
// changes the key there (no second [General]) and the mark stays at the start.
TEST(ProfileFileTest, AByteOrderMarkIsSkippedWhenReadingAndKeptWhenWriting) {
    const std::string bom = "\xEF\xBB\xBF";
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path,
                   bom + "[General]\r\nServerAddr=http://127.0.0.1:9\r\nDevicePort=37777\r\n");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", "d"), "http://127.0.0.1:9");
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "DevicePort", 8000), 37777);
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    // The exact bytes: the mark stays first, ServerAddr changes in its own line, and the new
    // Update section is appended using the file's CRLF line ends.
    EXPECT_EQ(TempDir::Read(path), bom +
                                       "[General]\r\nServerAddr=http://new\r\nDevicePort=37777\r\n"
                                       "[Update]\r\nKestrel.exe=1.0.3\r\n");
    // Only a mark at the very start counts; a file without one gets none.
    TempDir::Write(path, " " + bom + "[General]\nKey=v\n");
    // A mark after a blank is not skipped, so the header is not recognised and the default comes
    // back.
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "Key", "d"), "d");
    // A new file's line ends are each system's own: only the missing mark is looked at here.
    ASSERT_TRUE(ProfileFile::WriteString(dir.File("b.ini"), "General", "Key", "v"));
    // rfind with position 0 checks that the file begins with "[General]", so no mark was added to
    // the new file.
    EXPECT_EQ(TempDir::Read(dir.File("b.ini")).rfind("[General]", 0), 0u);
    EXPECT_EQ(ProfileFile::ReadString(dir.File("b.ini"), "General", "Key", "d"), "v");
}

// Line breaks in a section, key or value are refused: nothing is written, no key can be forged.
TEST(ProfileFileTest, WriteRefusesLineBreaksSoNoKeyCanBeForged) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    // A refused write must not even create the file.
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "DeviceId", "1\n[General]\nX=1"));
    EXPECT_FALSE(TempDir::Exists(path));
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "DeviceUser", "admin"));
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "DeviceUser", "x\r\nDevicePwd=forged"));
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "Key\n", "x"));
    EXPECT_FALSE(ProfileFile::WriteString(path, "Gen\neral", "Key", "x"));
    // After the three refusals, the earlier value is intact and no forged DevicePwd key exists.
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "DeviceUser", ""), "admin");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "DevicePwd", "none"), "none");
}

// Four threads each write 25 keys, named K0..K24, K100..K124 and so on (t*100+i), so no two
// threads share a key. Every key must survive, which fails if concurrent rewrites of the file drop
// each other's additions.
TEST(ProfileFileTest, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // The return value is ignored; only the final content is checked.
                ProfileFile::WriteString(path, "General", "K" + std::to_string(t * 100 + i), "v");
            }
        });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(
                ProfileFile::ReadString(path, "General", "K" + std::to_string(t * 100 + i), ""),
                "v");
        }
    }
}

}  // namespace
}  // namespace kestrel
