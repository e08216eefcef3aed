// The checks of a signed update: SHA-256 in pieces, release versions, the publisher's signature,
// and the verifier's reading of a signed list.
#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/support/TempDir.h"
#include "tests/updater/PublisherKeyPair.h"
#include "updater/PublisherKey.h"
#include "updater/ReleaseVersion.h"
#include "updater/Sha256.h"
#include "updater/UpdateVerifier.h"

namespace kestrel {
namespace {

using test::TempDir;
using Check = UpdateVerifier::Check;
using Verdict = UpdateVerifier::VersionVerdict;

using TestKeys = test::PublisherKeyPair;

// A fresh hash gives the digest of no input. The 56-byte text is then fed at offsets 0, 5, …, 55,
// where min cuts the last piece to 1 byte, and the result must match the digest of the whole.
TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
    Sha256 hash;
    EXPECT_EQ(hash.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (size_t i = 0; i < text.size(); i += 5) {
        hash.Update(text.data() + i, std::min<size_t>(5, text.size() - i));
    }
    const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    EXPECT_EQ(hash.HexDigest(), expected);

    TempDir dir;
    TempDir::Write(dir.File("f"), text);
    // A file that cannot be read gives an empty string rather than the digest of no input.
    EXPECT_EQ(Sha256::OfFile(dir.File("f")), expected);
    EXPECT_EQ(Sha256::OfFile(dir.File("missing")), "");

    // IsHexDigest takes exactly 64 hex characters in either case; 63, 65 or a non-hex first
    // character fails.
    EXPECT_TRUE(Sha256::IsHexDigest(expected));
    EXPECT_TRUE(
        Sha256::IsHexDigest("248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"));
    EXPECT_FALSE(Sha256::IsHexDigest(expected.substr(1)));
    EXPECT_FALSE(Sha256::IsHexDigest(expected + "0"));
    EXPECT_FALSE(Sha256::IsHexDigest("g" + expected.substr(1)));
}

// The file spans more than one read of OfFile. The stream case passes only if HexDigest starts a
// new digest: the bytes fed after the abc digest must hash as the file alone.
TEST(Sha256Test, AFileOfSeveralReadsAndAStreamThatGoesOn) {
    // Longer than one read of OfFile; the same bytes given at once, after an earlier digest.
    const std::string text(3000000, 'a');
    const std::string expected = "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4";
    TempDir dir;
    TempDir::Write(dir.File("big"), text);
    EXPECT_EQ(Sha256::OfFile(dir.File("big")), expected);
    Sha256 hash;
    hash.Update("abc", 3);
    EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hash.Update(text.data(), text.size());
    EXPECT_EQ(hash.HexDigest(), expected);
}

// Parse accepts only digits joined by single dots, with leading zeros allowed; a ten-digit number
// is refused, and so is a ninth number, while eight numbers pass.
TEST(ReleaseVersionTest, ParsesOnlyDottedNumbers) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"1.0.3", true},       {"2", true},
                 {"1.02", true},        {"0.0.0.0.0.0.0.1", true},
                 {"", false},           {"1.", false},
                 {".1", false},         {"1..2", false},
                 {"1.0.3a", false},     {"v1.0", false},
                 {"1.0 .3", false},     {"-1.0", false},
                 {"1234567890", false}, {"0.0.0.0.0.0.0.0.1", false}};
    for (const auto& c : cases) {
        ReleaseVersion version;
        EXPECT_EQ(ReleaseVersion::Parse(c.text, version), c.valid) << c.text;
    }
}

// Numbers compare as values, not text, so 1.0.10 beats 1.0.9 and 1.02 equals 1.2; missing trailing
// numbers count as zero, so 1.0 equals 1.0.0. Only the sign of Compare is checked, and swapping
// the two must flip it.
TEST(ReleaseVersionTest, ComparesNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"1.0.3", "1.0.3", 0},  {"1.0.4", "1.0.3", 1}, {"1.0.10", "1.0.9", 1},
                 {"1.1", "1.0.99", 1},   {"1.0", "1.0.0", 0},   {"1.02", "1.2", 0},
                 {"0.9.9", "1.0.0", -1}, {"2", "1.99.99", 1},   {"1.0.0.1", "1.0", 1}};
    for (const auto& c : cases) {
        ReleaseVersion a;
        ReleaseVersion b;
        ASSERT_TRUE(ReleaseVersion::Parse(c.a, a) && ReleaseVersion::Parse(c.b, b));
        const int order = a.Compare(b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(b.Compare(a) > 0, c.order < 0) << c.b << " vs " << c.a;
    }
}

// Parse trims surrounding whitespace and ToText gives the bare form back; Verifies also trims the
// signature, but any other change to the list or the signature fails.
TEST(PublisherKeyTest, VerifiesOnlyTheKeysSignatureOverTheExactBytes) {
    TestKeys keys;
    TestKeys other;
    PublisherKey key;
    ASSERT_TRUE(PublisherKey::Parse("  " + keys.PublicText() + "\r\n", key));
    EXPECT_EQ(key.ToText(), keys.PublicText());

    const std::string list = "[TextCaption]\r\nfileName=Kestrel\r\nfilecount=0\r\n";
    const std::string signature = keys.Sign(list);
    EXPECT_TRUE(key.Verifies(list, signature));
    EXPECT_TRUE(key.Verifies(list, "\r\n " + signature + " \n"));

    std::string changed = list;
    // The list ends with 0 then CR LF, so size minus 3 is that 0 and the list now reads
    // filecount=1.
    changed[changed.size() - 3] = '1';
    EXPECT_FALSE(key.Verifies(changed, signature));
    EXPECT_FALSE(key.Verifies(list + "\n", signature));
    EXPECT_FALSE(key.Verifies(list, other.Sign(list)));
    EXPECT_FALSE(key.Verifies(list, ""));
    EXPECT_FALSE(key.Verifies(list, signature.substr(0, 40)));
    EXPECT_FALSE(key.Verifies(list, signature + "AAAA"));
    EXPECT_FALSE(key.Verifies(list, std::string(64, '\0')));  // the raw bytes are no text form

    const std::string bad[] = {"", "not base64!", keys.PublicText().substr(4),
                               keys.PublicText() + "AAAA", signature};
    // A failed Parse must leave the key it was given unchanged, checked through ToText after each
    // bad text, the signature's text among them.
    for (const std::string& text : bad) {
        PublisherKey unchanged = key;
        EXPECT_FALSE(PublisherKey::Parse(text, unchanged)) << text;
        EXPECT_EQ(unchanged.ToText(), keys.PublicText());
    }
}

class UpdateVerifierTest : public ::testing::Test {
  protected:
    // Returns the exact bytes written so a test can sign the same text the verifier reads.
    std::string WriteList(const std::string& body) {
        const std::string text = "[TextCaption]\r\nfileName=Kestrel\r\n" + body;
        TempDir::Write(dir_.File("update.ini"), text);
        return text;
    }
    // Builds the three lines of entry i with the content's length and its lowercase digest, as the
    // verifier reads them for that index.
    static std::string Entry(int i, const std::string& name, const std::string& content) {
        Sha256 hash;
        hash.Update(content.data(), content.size());
        const std::string n = std::to_string(i);
        return "filename" + n + "=" + name + "\r\nfilesize" + n + "=" +
               std::to_string(content.size()) + "\r\nfilehash" + n + "=" + hash.HexDigest() +
               "\r\n";
    }

    TempDir dir_;
    TestKeys keys_;
};

// A key of only whitespace counts as no key and turns checking off.
TEST_F(UpdateVerifierTest, WithoutAKeyNothingIsChecked) {
    EXPECT_FALSE(UpdateVerifier("").enabled());
    EXPECT_FALSE(UpdateVerifier(" \t\r\n").enabled());
    EXPECT_TRUE(UpdateVerifier(keys_.PublicText()).enabled());
}

// A key setting that is present but cannot be parsed keeps checking on and fails each signature,
// naming update.ini, so a broken key never reads as no key.
TEST_F(UpdateVerifierTest, AnInvalidKeySettingRefusesEveryList) {
    const std::string list = WriteList("filecount=0\r\n");
    const std::string signature = keys_.Sign(list);
    UpdateVerifier verifier("not-a-key");
    ASSERT_TRUE(verifier.enabled());
    EXPECT_FALSE(verifier.CheckSignature(list, &signature));
    EXPECT_EQ(verifier.failure().check, Check::kSignature);
    EXPECT_EQ(verifier.failure().file, "update.ini");
}

TEST_F(UpdateVerifierTest, SignatureFailuresNameTheirCause) {
    const std::string list = WriteList("filecount=0\r\n");
    const std::string good = keys_.Sign(list);
    const std::string foreign = TestKeys().Sign(list);
    UpdateVerifier verifier(keys_.PublicText());
    EXPECT_TRUE(verifier.CheckSignature(list, &good));

    // A null signature gets its own message, apart from the one for a signature by another key.
    EXPECT_FALSE(verifier.CheckSignature(list, nullptr));
    EXPECT_EQ(verifier.failure().Describe(),
              "更新未安装：签名校验失败，文件 update.ini：服务器上没有签名文件 update.ini.sig");
    EXPECT_FALSE(verifier.CheckSignature(list, &foreign));
    EXPECT_EQ(verifier.failure().Describe(),
              "更新未安装：签名校验失败，文件 update.ini：签名与发布者公钥不符，或列表已被改动");
}

// ReadRelease takes the list path and the expected names in index order; sizes 9 and 11 are the
// lengths of new agent and new updater.
TEST_F(UpdateVerifierTest, ReadsSizesHashesAndVersionAndChecksEachFile) {
    WriteList("version=1.0.4\r\nfilecount=2\r\n" + Entry(0, "Kestrel", "new agent") +
              Entry(1, "update", "new updater"));
    UpdateVerifier verifier(keys_.PublicText());
    ASSERT_TRUE(verifier.ReadRelease(dir_.File("update.ini"), {"Kestrel", "update"}));
    EXPECT_EQ(verifier.version(), "1.0.4");
    EXPECT_EQ(verifier.ListedSize(0), 9u);
    EXPECT_EQ(verifier.ListedSize(1), 11u);

    Sha256 hash;
    hash.Update("new agent", 9);
    const std::string digest = hash.HexDigest();
    EXPECT_TRUE(verifier.CheckSize(0, 9));
    EXPECT_TRUE(verifier.CheckHash(0, digest));
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // CheckHash ignores the case of hex digits.
    EXPECT_TRUE(verifier.CheckHash(0, upper));

    EXPECT_FALSE(verifier.CheckSize(0, 8));
    EXPECT_EQ(verifier.failure().Describe(),
              "更新未安装：大小校验失败，文件 Kestrel：收到 8 字节，列表所列为 9 字节");
    // Index 1 is checked against index 0's digest, so the hash check fails and names update.
    EXPECT_FALSE(verifier.CheckHash(1, digest));
    EXPECT_EQ(verifier.failure().Describe(),
              "更新未安装：SHA-256校验失败，文件 update：内容的 SHA-256 与列表不符");
    // FailTooLarge records a size failure for the file at that index from the index alone.
    verifier.FailTooLarge(1);
    EXPECT_EQ(verifier.failure().check, Check::kSize);
    EXPECT_EQ(verifier.failure().file, "update");
}

// Sizes that are missing, negative or carry a unit fail as kSize, hashes that are missing or too
// short fail as kHash, and each failure names Kestrel.
TEST_F(UpdateVerifierTest, AFileWithoutAUsableSizeOrHashRefusesTheList) {
    const std::string good = Entry(0, "Kestrel", "x");
    // Keeps just the filehash0 line of a good entry, so the size cases pair a bad size with a good
    // hash.
    const std::string hash = good.substr(good.find("filehash0"));
    const struct {
        std::string entry;
        Check check;
    } cases[] = {
        {"filename0=Kestrel\r\n" + hash, Check::kSize},
        {"filename0=Kestrel\r\nfilesize0=-1\r\n" + hash, Check::kSize},
        {"filename0=Kestrel\r\nfilesize0=1k\r\n" + hash, Check::kSize},
        {"filename0=Kestrel\r\nfilesize0=1\r\n", Check::kHash},
        {"filename0=Kestrel\r\nfilesize0=1\r\nfilehash0=abc\r\n", Check::kHash},
    };
    for (const auto& c : cases) {
        WriteList("version=2\r\nfilecount=1\r\n" + c.entry);
        UpdateVerifier verifier(keys_.PublicText());
        EXPECT_FALSE(verifier.ReadRelease(dir_.File("update.ini"), {"Kestrel"})) << c.entry;
        EXPECT_EQ(verifier.failure().check, c.check) << c.entry;
        EXPECT_EQ(verifier.failure().file, "Kestrel");
    }
}

// Only a newer listed version is kNewer; equal ones, trailing zeros included, are kSame. Anything
// lower, missing or unparsable on either side is refused and recorded as a kVersion failure on
// update.ini, an empty installed version included.
TEST_F(UpdateVerifierTest, NoDowngradeAndNoReplay) {
    const struct {
        const char* listed;  // nullptr: no version key
        const char* installed;
        Verdict verdict;
    } cases[] = {{"1.0.4", "1.0.3", Verdict::kNewer},  {"1.0.3", "1.0.3", Verdict::kSame},
                 {"1.0.3.0", "1.0.3", Verdict::kSame}, {"1.0.2", "1.0.3", Verdict::kRefused},
                 {"0.9", "1.0.3", Verdict::kRefused},  {nullptr, "1.0.3", Verdict::kRefused},
                 {"new", "1.0.3", Verdict::kRefused},  {"1.0.4", "", Verdict::kRefused},
                 {"1.0.4", "1.x", Verdict::kRefused}};
    for (const auto& c : cases) {
        // A nullptr listed version writes no version line at all.
        WriteList(std::string(c.listed ? std::string("version=") + c.listed + "\r\n" : "") +
                  "filecount=0\r\n");
        UpdateVerifier verifier(keys_.PublicText());
        // An empty expected-name list with filecount=0 reads without any file entries.
        ASSERT_TRUE(verifier.ReadRelease(dir_.File("update.ini"), {}));
        EXPECT_EQ(verifier.CheckVersion(c.installed), c.verdict)
            << (c.listed ? c.listed : "(none)") << " over " << c.installed;
        if (c.verdict == Verdict::kRefused) {
            EXPECT_EQ(verifier.failure().check, Check::kVersion);
            EXPECT_EQ(verifier.failure().file, "update.ini");
        }
    }
    // The refusal message carries both the listed 1.0.2 and the installed 1.0.3.
    WriteList("version=1.0.2\r\nfilecount=0\r\n");
    UpdateVerifier verifier(keys_.PublicText());
    ASSERT_TRUE(verifier.ReadRelease(dir_.File("update.ini"), {}));
    verifier.CheckVersion("1.0.3");
    EXPECT_EQ(verifier.failure().Describe(),
              "更新未安装：版本校验失败，文件 update.ini：版本 1.0.2 低于已安装的 1.0.3，不降级");
}

}  // namespace
}  // namespace kestrel
