// Conversions through iconv: what cannot be converted, invalid UTF-8, GB18030.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/CodePage.h"
#include "tests/platform/CodePageFixture.h"

namespace kestrel {
namespace {

using test::CodePageTest;

// Windows maps what cannot be converted by its own rules (an emoji as two "?", the byte 0xFF
// of code page 936 to a private-use character).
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

}  // namespace
}  // namespace kestrel
