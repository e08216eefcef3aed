// The profile semantics the agent relies on, against the system's own profile calls.
#include <gtest/gtest.h>

#include <string>

#include "platform/ProfileFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// The profile reads and writes are checked against the rules of the system's private profile
// calls, each case on its own file in a fresh TempDir. Reads give the default when the file,
// section or key is missing. Values are trimmed and cut to the buffer, and names match without
// regard to case. Writes change a key where it stands, create the file, section and key as needed,
// and refuse any text holding a line break.
TEST(Win32ProfileFile, ReadsWithTheProfileRules) {
    const struct {
        const char* name;
        const char* content;
        const char* expected;
    } cases[] = {
        {"plain", "[General]\r\nServerAddr=http://a\r\n", "http://a"},
        {"names ignore case", "[gEnErAl]\r\nserveraddr=x\r\n", "x"},
        {"value trimmed", "[General]\r\n  ServerAddr  =  a b  \r\n", "a b"},
        {"quotes dropped", "[General]\r\nServerAddr=\"quoted\"\r\n", "quoted"},
        {"first match wins", "[General]\r\nServerAddr=1\r\nServerAddr=2\r\n", "1"},
        {"other section first", "[Update]\r\nServerAddr=1\r\n[General]\r\nServerAddr=2\r\n", "2"},
        {"lf only", "[General]\nServerAddr=v\n", "v"},
        {"missing key", "[General]\r\nOther=1\r\n", "default"},
        {"missing section", "[Other]\r\nServerAddr=1\r\n", "default"},
        {"empty file", "", "default"},
        {"empty value", "[General]\r\nServerAddr=\r\n", ""},
    };
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::Write(path, c.content);
        // Every case asks for General/ServerAddr with "default", so the default shows up only
        // where the key or its section is absent. An empty value gives "" and not the default.
        EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", "default"), c.expected);
    }
    // A file that does not exist reads like an empty one.
    EXPECT_EQ(ProfileFile::ReadString(dir.File("none.ini"), "General", "Key", "d"), "d");
}

TEST(Win32ProfileFile, ReadCutsToTheBuffer) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[General]\r\nKey=" + std::string(10000, 'x') + "\r\n");
    // With no buffer size given, a 10000-character value comes back cut to 254 characters. A
    // buffer of 200 gives 199, one place kept for the terminator.
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "Key", "").size(), 254u);
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "Key", "", 200).size(), 199u);
    // A default longer than the buffer is cut in the same way, here from 300 to 254.
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "None", std::string(300, 'd')).size(), 254u);
}

TEST(Win32ProfileFile, ReadIntTakesTheDecimalPrefix) {
    // Leading blanks are skipped and digits are read up to the first non-digit, so " 42abc" gives
    // 42. "abc" gives 0, not the default.
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {" 42abc", 42}, {"-3", -3},
        {"abc", 0}, {"", 5},  // an empty value counts as missing for the system's integer read
    };
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        TempDir::Write(path, std::string("[General]\r\nN=") + text + "\r\n");
        EXPECT_EQ(ProfileFile::ReadInt(path, "General", "N", 5), expected);
    }
    // A missing key, like a missing file on the next line, gives the default passed in.
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "Missing", 5), 5);
    EXPECT_EQ(ProfileFile::ReadInt(dir.File("none.ini"), "General", "N", 7), 7);
}

TEST(Win32ProfileFile, WriteReplacesInPlaceAndKeepsTheOtherKeys) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    // The file holds the names in lower case while the write uses mixed case, so the write must
    // find them ignoring case.
    TempDir::Write(path,
                   "[general]\r\nserveraddr=old\r\nExtra=keep me\r\n\r\n"
                   "[Update]\r\nKestrel.exe=1.0.2\r\n");
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", ""), "http://new");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "Extra", ""), "keep me");
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Kestrel.exe", ""), "1.0.2");
    const std::string text = TempDir::Read(path);
    // No trace of the old value is left anywhere in the text.
    EXPECT_EQ(text.find("old"), std::string::npos) << text;
    // The new value comes before Extra, so it took the old line's place and was not added at the
    // end of the section.
    EXPECT_LT(text.find("http://new"), text.find("Extra")) << text;  // in place, not appended
}

TEST(Win32ProfileFile, WriteCreatesFileSectionAndKey) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    // The first write creates the file. The next adds a second section, and the third adds a key
    // to the section that already exists.
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ShowUpdateTip", "0"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Other", "x"));
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Kestrel.exe", ""), "1.0.3");
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Other", ""), "x");
    // A value written as text reads back as an integer, "0" giving 0 and not the default 9.
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "ShowUpdateTip", 9), 0);
}

// A file an editor saved with a UTF-8 byte-order mark: its first section is found, a write
// changes the key there (no second [General]) and the mark stays at the start.
TEST(Win32ProfileFile, AByteOrderMarkIsSkippedWhenReadingAndKeptWhenWriting) {
    const std::string bom = "\xEF\xBB\xBF";
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path,
                   bom + "[General]\r\nServerAddr=http://127.0.0.1:9\r\nDevicePort=37777\r\n");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", "d"), "http://127.0.0.1:9");
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "DevicePort", 8000), 37777);
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    const std::string text = TempDir::Read(path);
    EXPECT_EQ(text.compare(0, 3, bom), 0) << text;
    // The section starts at offset 3, just after the three-byte mark. Searching again from 4 finds
    // no second copy added at the end.
    EXPECT_EQ(text.find("[General]", 1), 3u) << text;
    EXPECT_EQ(text.find("[General]", 4), std::string::npos) << "no second section: " << text;
    EXPECT_EQ(text.find("127.0.0.1:9"), std::string::npos) << text;
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "ServerAddr", "d"), "http://new");
    // Keys the write did not touch keep their values.
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "DevicePort", 8000), 37777);
}

TEST(Win32ProfileFile, ALineBreakInAWriteIsRefused) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "DeviceUser", "admin"));
    // Written as it is, this value would add a second line, DevicePwd, to the file, so the write
    // is refused. A line break in the key or the section name is refused too.
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "DeviceUser", "x\r\nDevicePwd=forged"));
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "Key\n", "x"));
    EXPECT_FALSE(ProfileFile::WriteString(path, "Gen\neral", "Key", "x"));
    // After the refused writes the file holds only the first value, and the key that would have
    // been added is absent.
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "DeviceUser", ""), "admin");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "DevicePwd", "none"), "none");
}

}  // namespace
}  // namespace kestrel
