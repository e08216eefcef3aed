// Sealing that fails for want of a usable key: the key file of the Linux secrets, made readable
// by others. Windows seals with the user's logon secret, which no test can take away, so this
// runs on Linux only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/config/SettingsFile.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"
#include "tests/config/GoodForm.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::GoodForm;
using test::TempDir;

// A password that cannot be sealed (no usable key) is never stored in clear; the save says so
// and the stored value stays.
TEST(SettingsFileTest, PasswordThatCannotBeSealedIsReportedAndKept) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    SettingsStore store;
    ASSERT_TRUE(SettingsFile::SaveForm(ini, GoodForm("http://a"), store).passwordSealed);
    const std::string stored = ProfileFile::ReadString(ini, "General", "DevicePwd", "", 1024);

    const std::string key = Secrets::KeyPath();
    const std::string saved = TempDir::Read(key);
    chmod(key.c_str(), 0644);  // a key others can read is not used
    SettingsFormValues form = GoodForm("http://b");
    form.devicePwd = "changed";
    const SettingsFile::FormSave result = SettingsFile::SaveForm(ini, form, store);
    chmod(key.c_str(), 0600);
    EXPECT_EQ(result.code, kValid);
    EXPECT_FALSE(result.passwordSealed);
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "DevicePwd", "", 1024), stored);
    EXPECT_EQ(TempDir::Read(ini).find("changed"), std::string::npos);
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "ServerAddr", ""), "http://b");
    EXPECT_EQ(TempDir::Read(key), saved);
}

}  // namespace
}  // namespace kestrel
