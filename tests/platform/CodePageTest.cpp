// Conversions between UTF-8 and the ANSI code page (GBK on the target systems), the same on both
// systems.
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"
#include "tests/platform/CodePageFixture.h"

namespace kestrel {
namespace {

using test::CodePageTest;

const std::string kChineseUtf8 = "实名卡号:中文";
const std::string kChineseGbk = "\xCA\xB5\xC3\xFB\xBF\xA8\xBA\xC5:\xD6\xD0\xCE\xC4";

TEST_F(CodePageTest, GbkRoundTrips) {
    CodePage::SetAnsiCodeSet("GBK");
    const std::string utf8 = "张三 海康 设备抓图设置";
    const std::string gbk = CodePage::Utf8ToAnsi(utf8);
    EXPECT_EQ(gbk.substr(0, 4), "\xD5\xC5\xC8\xFD");  // 张三
    EXPECT_EQ(CodePage::AnsiToUtf8(gbk), utf8);
    EXPECT_EQ(Ansi("ABC 123"), "ABC 123");
}

TEST_F(CodePageTest, Utf8CodeSetIsIdentity) {
    CodePage::SetAnsiCodeSet("UTF-8");
    EXPECT_TRUE(CodePage::AnsiIsUtf8());
    EXPECT_EQ(CodePage::Utf8ToAnsi("张三"), "张三");
}

TEST_F(CodePageTest, ChineseRoundTripsThroughCp936) {
    for (const char* name : {"GBK", "CP936", "gb2312"}) {
        SCOPED_TRACE(name);
        CodePage::SetAnsiCodeSet(name);
        EXPECT_TRUE(CodePage::Supported(name));
        EXPECT_EQ(CodePage::Utf8ToAnsi(kChineseUtf8), kChineseGbk);
        EXPECT_EQ(CodePage::AnsiToUtf8(kChineseGbk), kChineseUtf8);
        EXPECT_EQ(Ansi("提示"), "\xCC\xE1\xCA\xBE");
    }
}

TEST_F(CodePageTest, WhatCannotBeConvertedBecomesAQuestionMark) {
    CodePage::SetAnsiCodeSet("GBK");
    EXPECT_EQ(CodePage::Utf8ToAnsi("a한b"), "a?b");  // Hangul is not in GBK
    EXPECT_EQ(CodePage::Convert("a\xFF"
                                "b\xC3",
                                "UTF-8", "GBK"),
              "a?b?");  // invalid UTF-8: one "?" per broken sequence, the ASCII after it kept
    EXPECT_EQ(CodePage::Convert("x\xE4\xB8y", "UTF-8", "nonsense"), "x\xE4\xB8y");  // copied
    EXPECT_EQ(CodePage::Convert(std::string("ab\0cd", 5), "UTF-8", "GBK"), "ab");   // stops at NUL
}

}  // namespace
}  // namespace kestrel
