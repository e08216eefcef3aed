#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/server/CookieMerge.h"

namespace kestrel {
namespace {

struct MergeCase {
    const char* name;
    std::string before;
    std::vector<std::string> setCookies;
    std::string after;
};

class CookieMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CookieMergeTest, MergesAsTheAgentDoes) {
    const MergeCase& c = GetParam();
    std::string cookies = c.before;
    MergeSetCookies(cookies, c.setCookies);
    EXPECT_EQ(cookies, c.after);
}

const std::string k1022(1022 - 4, 'x');  // "big=" + 1018 = 1022 bytes: still fits
const std::string k1023(1023 - 4, 'x');  // 1023 bytes: no longer fits with its terminator

INSTANTIATE_TEST_SUITE_P(
    Table, CookieMergeTest,
    ::testing::Values(
        MergeCase{"first", "", {"JSESSIONID=A1; Path=/app"}, "JSESSIONID=A1;"},
        MergeCase{"replace", "JSESSIONID=A1;", {"JSESSIONID=B2"}, "JSESSIONID=B2;"},
        MergeCase{
            "replaceMiddle", "a=1;JSESSIONID=A1;c=3;", {"JSESSIONID=B2"}, "a=1;JSESSIONID=B2;c=3;"},
        MergeCase{"attributesAnyCase",
                  "",
                  {"sid=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; PATH=/; domain=x; HttpOnly"},
                  "sid=1;"},
        MergeCase{"otherAttributeKeepsBlank", "", {"sid=1; Max-Age=60"}, "sid=1; Max-Age=60;"},
        MergeCase{"nameInsideOtherName", "ab=1;", {"b=2"}, "ab=1;b=2;"},
        MergeCase{"twoHeaders", "", {"a=1", "b=2"}, "a=1;b=2;"},
        MergeCase{"blankBeforeName", "x=1; Max-Age=60;", {"Max-Age=30"}, "x=1;Max-Age=30;"},
        MergeCase{"valueWithEquals", "", {"t=a=b"}, "t=a=b;"},
        MergeCase{"emptySegmentsAndFlags", "", {";;Secure;;"}, ""},
        MergeCase{"longestThatFits", "", {"big=" + k1022}, "big=" + k1022 + ";"},
        MergeCase{"tooLongStopsMerge", "", {"a=1", "big=" + k1023, "c=3"}, "a=1;"},
        MergeCase{"fiveThousandBytes", "s=0;", {"big=" + std::string(4996, 'y')}, "s=0;"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrel
