#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/CodePage.h"

namespace kestrel {
namespace {

class CodePageTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = CodePage::AnsiCodeSet(); }
    void TearDown() override { CodePage::SetAnsiCodeSet(saved_); }
    std::string saved_;
};

TEST_F(CodePageTest, GbkRoundTrips) {
    CodePage::SetAnsiCodeSet("GBK");
    const std::string utf8 = "张三 海康 设备抓图设置";
    const std::string gbk = CodePage::Utf8ToAnsi(utf8);
    EXPECT_EQ(gbk.substr(0, 4), "\xD5\xC5\xC8\xFD");  // 张三
    EXPECT_EQ(CodePage::AnsiToUtf8(gbk), utf8);
    EXPECT_EQ(Ansi("ABC 123"), "ABC 123");
}

TEST_F(CodePageTest, StopsAtZeroAndReplacesWhatCannotBeConverted) {
    CodePage::SetAnsiCodeSet("GBK");
    EXPECT_EQ(CodePage::AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(CodePage::Utf8ToAnsi("a\xF0\x9F\x98\x80"
                                   "b"),
              "a?b");  // emoji has no GBK form
    EXPECT_EQ(CodePage::AnsiToUtf8("a\xFF"
                                   "b"),
              "a?b");                                              // 0xFF is no GBK lead byte
    EXPECT_EQ(CodePage::AnsiToUtf8(std::string(1, '\xD5')), "?");  // cut in the middle
}

// An invalid UTF-8 sequence becomes one "?" and takes no ASCII byte after it along; both
// spellings of UTF-8 name one charset.
TEST_F(CodePageTest, InvalidUtf8LosesNoAsciiByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xE4"
         "bc",
         "a?bc"},  // a lead byte announcing three bytes, then ASCII
        {"a\xE4\xB8"
         "b",
         "a?b"},  // a cut three-byte sequence
        {"\xF0\x9F"
         "\xE4\xB8\xAD",
         "?\xE4\xB8\xAD"},     // a cut sequence, then a whole one
        {"\x80\x80x", "??x"},  // stray continuation bytes
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CodePage::Convert(CodePage::Convert(in, "UTF-8", "GB18030"), "GB18030", "UTF-8"),
                  out)
            << in;
    }
    EXPECT_EQ(CodePage::Convert("a\xE4"
                                "bc",
                                "utf8", "UTF-8"),
              "a\xE4"
              "bc");  // one charset
}

TEST_F(CodePageTest, Utf8CodeSetIsIdentity) {
    CodePage::SetAnsiCodeSet("UTF-8");
    EXPECT_TRUE(CodePage::AnsiIsUtf8());
    EXPECT_EQ(CodePage::Utf8ToAnsi("张三"), "张三");
}

}  // namespace
}  // namespace kestrel
