// Passwords sealed with the user's data protection (CryptProtectData) as Wine provides it.
#include <gtest/gtest.h>

#include <string>

#include "platform/Secrets.h"

namespace kestrel {
namespace {

TEST(Win32Secrets, SealedValuesOpenAgainAndHideTheClearText) {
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

TEST(Win32Secrets, PlainValuesReadAsTheyAreAndBrokenOnesGiveNothing) {
    EXPECT_EQ(Secrets::Unprotect("written by hand"), "written by hand");
    EXPECT_EQ(Secrets::Unprotect(std::string(Secrets::kProtectedMarker) + "not base64 !!"), "");
    EXPECT_EQ(Secrets::Unprotect(std::string(Secrets::kProtectedMarker) + "AAAA"), "");
    std::string sealed = Secrets::Protect("80613");
    const size_t at = sealed.size() - 6;  // inside the signature at the end
    sealed[at] = sealed[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Secrets::Unprotect(sealed), "");
}

}  // namespace
}  // namespace kestrel
