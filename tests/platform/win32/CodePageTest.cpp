// The ANSI code page through MultiByteToWideChar / WideCharToMultiByte.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"

namespace kestrel {
namespace {

const std::string kChineseUtf8 = "实名卡号:中文";
const std::string kChineseGbk = "\xCA\xB5\xC3\xFB\xBF\xA8\xBA\xC5:\xD6\xD0\xCE\xC4";

class Win32CodePage : public ::testing::Test {
  protected:
    void TearDown() override { CodePage::SetAnsiCodeSet(""); }
};

TEST_F(Win32CodePage, TheSystemCodePageIsTheDefault) {
    CodePage::SetAnsiCodeSet("");
    const UINT acp = GetACP();
    EXPECT_EQ(CodePage::AnsiCodeSet(), acp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(acp));
    EXPECT_EQ(CodePage::FileSystemCodeSet(), CodePage::AnsiCodeSet());
}

// Run once more by ctest with a Chinese locale for Wine (KESTREL_EXPECT_ACP=936): the system's
// own code page is then CP936 and Chinese round-trips with no override at all.
TEST_F(Win32CodePage, AChineseSystemConvertsWithItsOwnCodePage) {
    const char* expected = std::getenv("KESTREL_EXPECT_ACP");
    if (expected == nullptr) return;  // the plain run: covered by TheSystemCodePageIsTheDefault
    CodePage::SetAnsiCodeSet("");
    ASSERT_EQ(std::to_string(GetACP()), expected);
    EXPECT_EQ(CodePage::AnsiCodeSet(), std::string("CP") + expected);
    EXPECT_EQ(CodePage::Utf8ToAnsi(kChineseUtf8), kChineseGbk);
    EXPECT_EQ(CodePage::AnsiToUtf8(kChineseGbk), kChineseUtf8);
    EXPECT_EQ(CodePage::FileSystemToAnsi("C:\\" + kChineseGbk), "C:\\" + kChineseGbk);
}

TEST_F(Win32CodePage, NamesMapToWindowsCodePages) {
    const std::pair<const char*, bool> cases[] = {
        {"UTF-8", true},      {"utf8", true},      {"BIG5", true},   {"CP1252", true},
        {"ISO-8859-1", true}, {"Shift_JIS", true}, {"EUC-KR", true}, {"nonsense", false},
        {"CP99999", false},   {"", false},
    };
    for (auto [name, supported] : cases) EXPECT_EQ(CodePage::Supported(name), supported) << name;
    // GB18030 is code page 54936, which not every system has (Wine has none).
    EXPECT_EQ(CodePage::Supported("GB18030"), IsValidCodePage(54936) != FALSE);
    EXPECT_EQ(CodePage::Convert("\xE9", "CP1252", "UTF-8"), "\xC3\xA9");
    EXPECT_EQ(CodePage::Convert("\xC3\xA9", "UTF-8", "ISO-8859-1"), "\xE9");
}

}  // namespace
}  // namespace kestrel
