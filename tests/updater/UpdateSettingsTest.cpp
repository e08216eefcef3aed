// The updater's FTP login settings: shipped values, the sealed password, a hand-written password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/ProfileFile.h"
#include "platform/Secrets.h"
#include "tests/support/TempDir.h"
#include "updater/UpdateSettings.h"

namespace kestrel {
namespace {

using test::TempDir;

class UpdateSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a configuration home of its own.
        old_ = std::getenv("XDG_CONFIG_HOME");
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    }
    void TearDown() override { setenv("XDG_CONFIG_HOME", old_.c_str(), 1); }
    std::string Stored(const char* key) {
        return ProfileFile::ReadString(UpdateSettings::Path(), UpdateSettings::kSection, key, "");
    }

    TempDir home_;
    std::string old_;
};

TEST_F(UpdateSettingsTest, ShippedValuesAreWrittenOnceWithThePasswordSealed) {
    EXPECT_EQ(UpdateSettings::Path(), home_.path() + "/kestrel/update.ini");
    UpdateSettings::Values values = UpdateSettings::Load();
    EXPECT_EQ(values.user, "quivi");
    EXPECT_EQ(values.password, "r58?t#mwqe");
    EXPECT_EQ(values.port, 21000);

    EXPECT_EQ(Stored("User"), "quivi");
    EXPECT_EQ(Stored("Port"), "21000");
    const std::string sealed = Stored("Password");
    EXPECT_TRUE(Secrets::IsProtected(sealed)) << sealed;
    EXPECT_EQ(TempDir::Read(UpdateSettings::Path()).find("r58?t#mwqe"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((home_.path() + "/kestrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Read again: the same values, the file unchanged.
    const std::string before = TempDir::Read(UpdateSettings::Path());
    values = UpdateSettings::Load();
    EXPECT_EQ(values.password, "r58?t#mwqe");
    EXPECT_EQ(TempDir::Read(UpdateSettings::Path()), before);
}

TEST_F(UpdateSettingsTest, AHandWrittenPasswordReadsAndIsSealedAtTheNextWrite) {
    UpdateSettings::Load();  // the folder and the key exist
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Password", "site#secret?1");
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "User", "siteuser");
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Port", "2121");
    const UpdateSettings::Values values = UpdateSettings::Load();
    EXPECT_EQ(values.user, "siteuser");
    EXPECT_EQ(values.password, "site#secret?1");
    EXPECT_EQ(values.port, 2121);
    EXPECT_TRUE(Secrets::IsProtected(Stored("Password")));
    EXPECT_EQ(Secrets::Unprotect(Stored("Password")), "site#secret?1");
    EXPECT_EQ(UpdateSettings::Load().password, "site#secret?1");
}

TEST_F(UpdateSettingsTest, UnusableStoredValues) {
    UpdateSettings::Load();
    // A port out of range counts as missing; a sealed value that cannot be opened gives no
    // password rather than a wrong one, and is left for the site to mend.
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Port", "70000");
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Password", "enc1:broken");
    const UpdateSettings::Values values = UpdateSettings::Load();
    EXPECT_EQ(values.port, 21000);
    EXPECT_EQ(values.password, "");
    EXPECT_EQ(Stored("Password"), "enc1:broken");
    EXPECT_EQ(Stored("Port"), "70000");
}

TEST_F(UpdateSettingsTest, ThePublisherKeyIsOffUntilASiteSetsIt) {
    EXPECT_EQ(UpdateSettings::Load().publisherKey, "");
    // The empty key is written, so a site sees where its key goes.
    EXPECT_EQ(ProfileFile::ReadString(UpdateSettings::Path(), "Publisher", "PublicKey", "(none)"),
              "");
    const std::string key = "TpN20kGgyV+A+7StpTbdwYF/b2Cd5fVRV58tzXXE2CE=";
    ProfileFile::WriteString(UpdateSettings::Path(), "Publisher", "PublicKey", key);
    EXPECT_EQ(UpdateSettings::Load().publisherKey, key);
}

// A publisher key that cannot be read must not read as "no key": that would turn the checks off.
TEST_F(UpdateSettingsTest, SettingsThatCannotBeReadAreSaidSoAndLeftAlone) {
    EXPECT_FALSE(UpdateSettings::Load().unreadable);
    // Not a file at the settings' place.
    std::filesystem::remove(UpdateSettings::Path());
    std::filesystem::create_directory(UpdateSettings::Path());
    EXPECT_TRUE(UpdateSettings::Load().unreadable);
    EXPECT_TRUE(std::filesystem::is_directory(UpdateSettings::Path()));
    std::filesystem::remove(UpdateSettings::Path());
    // No configuration home at all.
    const char* home = std::getenv("HOME");
    const std::string oldHome = home != nullptr ? home : "";
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_TRUE(UpdateSettings::Load().unreadable);
    setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(UpdateSettingsTest, TheInstalledReleaseAndTheDownloadBound) {
    UpdateSettings::Values values = UpdateSettings::Load();
    EXPECT_EQ(values.installedVersion, "");
    EXPECT_EQ(values.maxDownloadBytes, 1024ULL << 20);
    EXPECT_EQ(Stored("MaxDownloadMB"), "1024");
    ASSERT_TRUE(UpdateSettings::RecordInstalledVersion("1.0.4"));
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "MaxDownloadMB", "5");
    values = UpdateSettings::Load();
    EXPECT_EQ(values.installedVersion, "1.0.4");
    EXPECT_EQ(ProfileFile::ReadString(UpdateSettings::Path(), "Publisher", "InstalledVersion", ""),
              "1.0.4");
    EXPECT_EQ(values.maxDownloadBytes, 5ULL << 20);
    for (const char* unusable : {"0", "-1", "lots"}) {
        ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "MaxDownloadMB", unusable);
        EXPECT_EQ(UpdateSettings::Load().maxDownloadBytes, 1024ULL << 20) << unusable;
    }
}

}  // namespace
}  // namespace kestrel
