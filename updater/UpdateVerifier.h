#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/PublisherKey.h"

namespace kestrel {

// The checks a site that configured a publisher key makes on an update, in the order an update
// run reaches them:
//   1. CheckSignature: update.ini.sig is the publisher's Ed25519 signature over the exact bytes
//      of the downloaded update.ini. Nothing in the list is read before this passes.
//   2. ReadRelease: the signed list gives a version and, for every listed file, its size
//      (filesize%d) and SHA-256 (filehash%d).
//   3. CheckVersion: the release against the agent's installed version stamp. Lower is refused
//      (a downgrade, or an old signed list replayed); equal installs nothing.
//   4. per file: the download is bounded by ListedSize(), and CheckSize() and CheckHash() compare
//      what arrived.
// Each check that fails records why in failure(); the caller then installs nothing.
//
// Without a key (an empty setting) enabled() is false and the caller skips every check. A key
// setting that is not a valid key keeps verification on and fails the signature check, so a
// mistyped key never turns the checks off. Used by one thread.
class UpdateVerifier {
  public:
    static constexpr const char* kListName = "update.ini";
    static constexpr const char* kSignatureName = "update.ini.sig";
    static constexpr uint64_t kMaxSignatureBytes = 1024;
    static constexpr const char* kVersionKey = "version";
    static constexpr const char* kSizeKeyFormat = "filesize";
    static constexpr const char* kHashKeyFormat = "filehash";

    enum class Check { kSignature, kVersion, kSize, kHash };
    struct Failure {
        Check check = Check::kSignature;
        std::string file;    // the file the check was about
        std::string detail;  // what was wrong, for the operator
        // One line for the daily log (UTF-8), naming the check and the file.
        std::string Describe() const;
    };
    enum class VersionVerdict { kNewer, kSame, kRefused };

    // keyText: the site's publisher key setting, "" when none is configured.
    explicit UpdateVerifier(std::string_view keyText);

    bool enabled() const { return enabled_; }

    // list: the downloaded update.ini byte for byte; signature: the downloaded update.ini.sig, or
    // nullptr when the server has none.
    bool CheckSignature(std::string_view list, const std::string* signature);
    // The same for the list stored at listPath; a list that cannot be read fails the check.
    bool CheckSignatureOfFile(const std::string& listPath, const std::string* signature);
    // Reads the signed keys from listPath (the list that passed CheckSignature) for the listed
    // files, in list order.
    bool ReadRelease(const std::string& listPath, const std::vector<std::string>& files);
    // installedStamp: the agent's version stamp, "" when it has none.
    VersionVerdict CheckVersion(const std::string& installedStamp);

    // The size the list gives for file index (after ReadRelease).
    uint64_t ListedSize(size_t index) const { return release_.at(index).size; }
    // Records that file index grew past its listed size while downloading.
    void FailTooLarge(size_t index);
    // Whether file index arrived with its listed size.
    bool CheckSize(size_t index, uint64_t receivedBytes);
    // Whether file index has its listed SHA-256 (hexDigest, any case).
    bool CheckHash(size_t index, const std::string& hexDigest);

    const std::string& version() const { return version_; }
    const Failure& failure() const { return failure_; }

  private:
    struct Listed {
        std::string name;
        uint64_t size = 0;
        std::string hash;  // lower case
    };
    bool Fail(Check check, std::string file, std::string detail);

    bool enabled_ = false;
    bool keyValid_ = false;
    PublisherKey key_;
    std::string version_;
    std::vector<Listed> release_;
    Failure failure_;
};

}  // namespace kestrel
