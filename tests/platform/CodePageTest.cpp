#include "platform/CodePage.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(CodePage::Utf8ToAnsi("a\xF0\x9F\x98\x80" "b"), "a?b");  // emoji has no GBK form
    EXPECT_EQ(CodePage::AnsiToUtf8("a\xFF" "b"), "a?b");            // 0xFF is no GBK lead byte
    EXPECT_EQ(CodePage::AnsiToUtf8(std::string(1, '\xD5')), "?");    // cut in the middle
}

TEST_F(CodePageTest, Utf8CodeSetIsIdentity) {
    CodePage::SetAnsiCodeSet("UTF-8");
    EXPECT_TRUE(CodePage::AnsiIsUtf8());
    EXPECT_EQ(CodePage::Utf8ToAnsi("张三"), "张三");
}

}  // namespace
}  // namespace kestrel
