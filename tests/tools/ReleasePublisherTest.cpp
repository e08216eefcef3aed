// The publisher's tool: keys, stamping, signing and checking a release folder, and its command
// line for the whole round.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/update-publisher/ReleasePublisher.h"
#include "updater/PublisherKey.h"
#include "updater/UpdateList.h"

namespace kestrel {
namespace {

using test::ChildProcess;
using test::TempDir;

// Each test gets a keys/ folder (0700), a release/ folder holding a two-file update.ini and both
// listed files, and a fresh key pair whose public key text is kept in publicKey_.
class ReleasePublisherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The umask can only remove mode bits, so keys/ never ends up open to others.
        ASSERT_EQ(mkdir(Keys().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Release().c_str(), 0755), 0);
        // Stamp later adds version, filesizeN and filehashN keys to this list, which uses CRLF
        // line ends.
        TempDir::Write(Release() + "update.ini",
                       "[TextCaption]\r\nfileName=Kestrel\r\nfilecount=2\r\nfilename0=Kestrel\r\n"
                       "filename1=update\r\n");
        // These contents are 9 and 11 bytes, the sizes the stamping test expects for filesize0 and
        // filesize1.
        TempDir::Write(Release() + "Kestrel", "new agent");
        TempDir::Write(Release() + "update", "new updater");
        std::string error;
        ASSERT_TRUE(
            ReleasePublisher::GenerateKeys(SecretKey(), Keys() + "public.key", &publicKey_, &error))
            << error;
    }
    // Both folder paths end in '/', so file names are appended directly.
    std::string Keys() const { return dir_.File("keys/"); }
    std::string Release() const { return dir_.File("release/"); }
    std::string SecretKey() const { return Keys() + "secret.key"; }
    // Reads one key of the release's update.ini through UpdateList, so values are checked as that
    // class reads them.
    std::string Key(const std::string& key) const {
        return UpdateList::ReadUpdateKey(Release() + "update.ini", key);
    }

    TempDir dir_;
    std::string publicKey_;
    std::string error_;
};

TEST_F(ReleasePublisherTest, KeyGenerationKeepsTheSecretPrivateAndNeverOverwrites) {
    struct stat st {};
    // The secret key must be readable and writable by its owner only, whatever the process umask
    // is.
    ASSERT_EQ(stat(SecretKey().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PublisherKey key;
    // The public key file parses and gives back the same text that GenerateKeys returned.
    EXPECT_TRUE(PublisherKey::Parse(TempDir::Read(Keys() + "public.key"), key));
    EXPECT_EQ(key.ToText(), publicKey_);

    // Generating onto an existing secret must fail and leave the old secret and the new public
    // path untouched.
    const std::string secret = TempDir::Read(SecretKey());
    EXPECT_FALSE(
        ReleasePublisher::GenerateKeys(SecretKey(), Keys() + "other.pub", nullptr, &error_));
    EXPECT_EQ(TempDir::Read(SecretKey()), secret);
    EXPECT_FALSE(TempDir::Exists(Keys() + "other.pub"));
    // Not into a program or release folder.
    EXPECT_FALSE(
        ReleasePublisher::GenerateKeys(Release() + "s.key", Keys() + "p2.key", nullptr, &error_));
    EXPECT_FALSE(TempDir::Exists(Release() + "s.key"));
}

TEST_F(ReleasePublisherTest, StampAndSignGiveAReleaseThatVerifiesWithThePublicKeyOnly) {
    // "new agent" is 9 bytes and "new updater" 11, so filesize0 and filesize1 read 9 and 11;
    // filehash0 is lowercase hex.
    ASSERT_TRUE(ReleasePublisher::Stamp(Release(), "1.0.4", &error_)) << error_;
    EXPECT_EQ(Key("version"), "1.0.4");
    EXPECT_EQ(Key("filesize0"), "9");
    EXPECT_EQ(Key("filesize1"), "11");
    EXPECT_EQ(Key("filehash0"),  // sha256sum of "new agent"
              "7ef3caefb7f574de5ec8b3b04470055132b21da664a1ccf2adc3141274d34fde");
    ASSERT_TRUE(ReleasePublisher::Sign(Release(), SecretKey(), &error_)) << error_;
    EXPECT_TRUE(ReleasePublisher::Verify(Release(), publicKey_, &error_)) << error_;

    // The signature must fail under a second key pair's public key, and the error must name the
    // signature (签名).
    std::string otherKey;
    ASSERT_TRUE(
        ReleasePublisher::GenerateKeys(Keys() + "b.key", Keys() + "b.pub", &otherKey, &error_));
    EXPECT_FALSE(ReleasePublisher::Verify(Release(), otherKey, &error_));
    EXPECT_NE(error_.find("签名"), std::string::npos) << error_;

    // Changing a listed file after signing breaks its recorded hash, and the error names that
    // file.
    TempDir::Write(Release() + "update", "new updater, changed after signing");
    EXPECT_FALSE(ReleasePublisher::Verify(Release(), publicKey_, &error_));
    EXPECT_NE(error_.find("文件 update"), std::string::npos) << error_;

    // Stamping again drops the signature that no longer matches.
    ASSERT_TRUE(ReleasePublisher::Stamp(Release(), "1.0.5", &error_)) << error_;
    EXPECT_FALSE(TempDir::Exists(Release() + "update.ini.sig"));
    // Without a signature, Verify fails until the release is signed again.
    EXPECT_FALSE(ReleasePublisher::Verify(Release(), publicKey_, &error_));
    ASSERT_TRUE(ReleasePublisher::Sign(Release(), SecretKey(), &error_)) << error_;
    EXPECT_TRUE(ReleasePublisher::Verify(Release(), publicKey_, &error_)) << error_;
}

TEST_F(ReleasePublisherTest, SigningRefusesAnUnstampedListAndAnExposedKey) {
    // Before Stamp the list has no version, sizes or hashes, so Sign must refuse and write no .sig
    // file.
    EXPECT_FALSE(ReleasePublisher::Sign(Release(), SecretKey(), &error_));
    EXPECT_FALSE(TempDir::Exists(Release() + "update.ini.sig")) << "an unusable release is signed";

    ASSERT_TRUE(ReleasePublisher::Stamp(Release(), "1.0.4", &error_)) << error_;
    // A copy of the secret inside the release folder, with correct permissions, is refused only
    // because of where it lies.
    const std::string inside = Release() + "secret.key";
    TempDir::Write(inside, TempDir::Read(SecretKey()));
    ASSERT_EQ(chmod(inside.c_str(), 0600), 0);
    EXPECT_FALSE(ReleasePublisher::Sign(Release(), inside, &error_));
    EXPECT_NE(error_.find("inside the release folder"), std::string::npos) << error_;

    // Read access for group and others (0644) is refused with a chmod 600 hint; restoring 0600
    // afterwards isolates the next case.
    ASSERT_EQ(chmod(SecretKey().c_str(), 0644), 0);
    EXPECT_FALSE(ReleasePublisher::Sign(Release(), SecretKey(), &error_));
    EXPECT_NE(error_.find("chmod 600"), std::string::npos) << error_;
    ASSERT_EQ(chmod(SecretKey().c_str(), 0600), 0);

    // A public key file is not a usable secret key, so signing fails and no signature appears.
    EXPECT_FALSE(ReleasePublisher::Sign(Release(), Keys() + "public.key", &error_));
    EXPECT_FALSE(TempDir::Exists(Release() + "update.ini.sig"));
}

TEST_F(ReleasePublisherTest, StampRefusesWhatSitesCouldNotInstall) {
    // "1.0" must stamp. The others must be refused: a prerelease version, no fileName, a missing
    // file, a path leaving the folder, and names equal to the list or its signature in either
    // case.
    const struct {
        const char* list;
        const char* version;
    } cases[] = {
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=Kestrel\r\n", "1.0"},
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=Kestrel\r\n", "1.0.4-beta"},
        {"filecount=1\r\nfilename0=Kestrel\r\n", "1.0.4"},
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=missing\r\n", "1.0.4"},
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=../Kestrel\r\n", "1.0.4"},
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=UPDATE.INI\r\n", "1.0.4"},
        {"fileName=Kestrel\r\nfilecount=1\r\nfilename0=update.ini.sig\r\n", "1.0.4"},
    };
    // Both names exist as files, so those cases fail because of their names and not because a file
    // is missing.
    TempDir::Write(Release() + "UPDATE.INI", "x");
    TempDir::Write(Release() + "update.ini.sig", "x");
    // update.ini is rewritten for every case, so each stamp starts from its own list.
    for (const auto& c : cases) {
        const std::string list = std::string("[TextCaption]\r\n") + c.list;
        TempDir::Write(Release() + "update.ini", list);
        if (std::string(c.version) == "1.0") {
            EXPECT_TRUE(ReleasePublisher::Stamp(Release(), c.version, &error_)) << error_;
            continue;
        }
        // A refused stamp must leave update.ini byte for byte as it was.
        EXPECT_FALSE(ReleasePublisher::Stamp(Release(), c.version, &error_)) << c.list;
        EXPECT_EQ(TempDir::Read(Release() + "update.ini"), list) << c.list;
    }
}

TEST_F(ReleasePublisherTest, TheCommandLineRunsThePublishingRound) {
    const std::string tool = test::ProgramDir() + "update-publisher";
    // Runs the built tool with a 20 s limit and joins its output and error into error_ for the
    // failure messages.
    auto run = [&](const std::vector<std::string>& args) {
        ChildProcess process(tool, args);
        const int code = process.Wait(std::chrono::seconds(20));
        error_ = process.Stdout() + process.Stderr();
        return code;
    };
    EXPECT_EQ(run({"keygen", Keys() + "s2.key", Keys() + "p2.key"}), 0) << error_;
    // keygen must print PublicKey= followed by the first 44 characters of the key file it wrote.
    EXPECT_NE(error_.find("PublicKey=" + TempDir::Read(Keys() + "p2.key").substr(0, 44)),
              std::string::npos)
        << error_;
    EXPECT_EQ(run({"publish", Release(), "1.0.4", Keys() + "s2.key"}), 0) << error_;
    EXPECT_EQ(run({"verify", Release(), Keys() + "p2.key"}), 0) << error_;
    // Verification against the fixture's other public key exits with 1, and sign without its key
    // argument exits with 2.
    EXPECT_EQ(run({"verify", Release(), Keys() + "public.key"}), 1) << error_;
    EXPECT_EQ(run({"sign", Release()}), 2) << error_;
}

}  // namespace
}  // namespace kestrel
