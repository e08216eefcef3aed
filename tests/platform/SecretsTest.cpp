// Sealed passwords open again and hide the clear text; values that were never sealed read as they
// are, and broken sealed ones as nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/Secrets.h"

namespace kestrel {
namespace {

TEST(SecretsTest, SealedValuesOpenAgainAndHideTheClearText) {
    const std::string cases[] = {"80613", "", "pass word with blanks and = ; [x]",
                                 "\xC3\xDC\xC2\xEB"};  // the last in GBK
    for (const std::string& plain : cases) {
        SCOPED_TRACE(plain);
        const std::string sealed = Secrets::Protect(plain);
        ASSERT_TRUE(Secrets::IsProtected(sealed)) << sealed;
        EXPECT_EQ(sealed.find_first_of("\r\n"), std::string::npos);  // fits one profile line
        if (!plain.empty()) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }
        EXPECT_EQ(Secrets::Unprotect(sealed), plain);
    }
}

TEST(SecretsTest, PlainValuesReadAsTheyAreAndBrokenOnesAsEmpty) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain pwd", "plain pwd"},
        {"written by hand", "written by hand"},
        {"", ""},
        {std::string(Secrets::kProtectedMarker) + "!!notbase64", ""},
        {std::string(Secrets::kProtectedMarker) + "not base64 !!", ""},
        {std::string(Secrets::kProtectedMarker) + "AAAA", ""},
    };
    for (const auto& [stored, read] : cases) EXPECT_EQ(Secrets::Unprotect(stored), read) << stored;
    // One character changed near the end of a sealed value (inside the signature).
    for (const size_t fromEnd : {3u, 6u}) {
        std::string sealed = Secrets::Protect("80613");
        const size_t at = sealed.size() - fromEnd;
        sealed[at] = sealed[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(Secrets::Unprotect(sealed), "") << fromEnd;
    }
}

}  // namespace
}  // namespace kestrel
