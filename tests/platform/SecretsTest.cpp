#include "platform/Secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrel {
namespace {

TEST(SecretsTest, ProtectedValueOpensAndHidesTheClearText) {
    const std::string sealed = Secrets::Protect("80613");
    ASSERT_FALSE(sealed.empty());
    EXPECT_TRUE(Secrets::IsProtected(sealed));
    EXPECT_EQ(sealed.find("80613"), std::string::npos);
    EXPECT_NE(Secrets::Protect("80613"), sealed);  // a fresh nonce every time
    EXPECT_EQ(Secrets::Unprotect(sealed), "80613");

    struct stat st {};
    ASSERT_EQ(stat(Secrets::KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SecretsTest, PlainValuesReadAsTheyAreAndBrokenOnesAsEmpty) {
    EXPECT_EQ(Secrets::Unprotect("plain pwd"), "plain pwd");
    EXPECT_EQ(Secrets::Unprotect(""), "");
    EXPECT_EQ(Secrets::Unprotect(std::string(Secrets::kProtectedMarker) + "!!notbase64"), "");
    std::string sealed = Secrets::Protect("secret");
    sealed[sealed.size() - 3] = sealed[sealed.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Secrets::Unprotect(sealed), "");
}

}  // namespace
}  // namespace kestrel
