#include <gtest/gtest.h>

#include <algorithm>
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
        MergeCase{"modernAttributesAreNoCookies",
                  "",
                  {"sid=1; Max-Age=60; SameSite=Lax; Priority=High; Secure; HttpOnly"},
                  "sid=1;"},
        MergeCase{"twoCookiesInOneHeader", "", {"a=1; lang=en"}, "a=1; lang=en;"},
        MergeCase{"nameInsideAnEarlierName", "JSESSIONID=A1;", {"SID=1"}, "JSESSIONID=A1;SID=1;"},
        MergeCase{"nameInsideAnEarlierNameReplaced",
                  "JSESSIONID=A1;SID=1;",
                  {"SID=2"},
                  "JSESSIONID=A1;SID=2;"},
        MergeCase{"nameInsideAValue", "a=SID;SID=1;", {"SID=2"}, "a=SID;SID=2;"},
        MergeCase{"nameInsideOtherName", "ab=1;", {"b=2"}, "ab=1;b=2;"},
        MergeCase{"twoHeaders", "", {"a=1", "b=2"}, "a=1;b=2;"},
        MergeCase{"blankBeforeName", "x=1; lang=en;", {"lang=de"}, "x=1;lang=de;"},
        MergeCase{"valueWithEquals", "", {"t=a=b"}, "t=a=b;"},
        MergeCase{"emptySegmentsAndFlags", "", {";;Secure;;"}, ""},
        MergeCase{"longestThatFits", "", {"big=" + k1022}, "big=" + k1022 + ";"},
        MergeCase{"tooLongStopsMerge", "", {"a=1", "big=" + k1023, "c=3"}, "a=1;"},
        MergeCase{"fiveThousandBytes", "s=0;", {"big=" + std::string(4996, 'y')}, "s=0;"}),
    [](const auto& info) { return info.param.name; });

// A hostile server that sets a fresh cookie on every reply, or a huge one, cannot grow the
// Cookie header of later requests beyond the store's bounds; known cookies still get replaced.
TEST(CookieMergeBounds, StoreStaysWithinItsCountAndBytes) {
    std::string cookies;
    for (int i = 0; i < 200; ++i) MergeSetCookie(cookies, "c" + std::to_string(i) + "=1");
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), ';'), static_cast<long>(kMaxCookies));
    MergeSetCookie(cookies, "c0=2");
    EXPECT_EQ(cookies.rfind("c0=2;", 0), 0u);

    std::string big;
    for (int i = 0; i < 20; ++i)
        MergeSetCookie(big, "b" + std::to_string(i) + "=" + std::string(1000, 'v'));
    EXPECT_LE(big.size(), kMaxCookieBytes);
    EXPECT_GE(big.size(), kMaxCookieBytes - 1010);  // filled up to the last cookie that fitted

    // Thirty heartbeats of a server rotating SID next to JSESSIONID: the header keeps its size.
    std::string session = "JSESSIONID=A1;";
    for (int beat = 0; beat < 30; ++beat)
        MergeSetCookie(session, "SID=" + std::to_string(beat % 10));
    EXPECT_EQ(session, "JSESSIONID=A1;SID=9;");
}

}  // namespace
}  // namespace kestrel
