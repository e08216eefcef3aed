// The sealing key of libsodium's secret box: a file of this user only, made once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Secrets.h"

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

// A crash during the key's creation left its temporary file behind: the key is still made and
// the password sealed, and the leftover goes.
TEST(SecretsTest, LeftoverTemporaryOfTheKeyDoesNotBlockSealing) {
    const std::string key = Secrets::KeyPath();
    const std::string leftover = key + ".new";
    unlink(key.c_str());
    mkdir(key.substr(0, key.rfind('/')).c_str(), 0700);
    close(open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_EQ(access(leftover.c_str(), F_OK), 0);

    const std::string sealed = Secrets::Protect("80613");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(Secrets::Unprotect(sealed), "80613");
    EXPECT_NE(access(leftover.c_str(), F_OK), 0);
    EXPECT_EQ(access(key.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kestrel
