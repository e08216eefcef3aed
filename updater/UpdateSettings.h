#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

// The updater's FTP login, kept apart from the program folder so that no update can replace it:
// the profile file update.ini in Paths::SettingsFolder() ($XDG_CONFIG_HOME/kestrel/, default
// ~/.config/kestrel/; on Windows %APPDATA%\kestrel\), section Ftp, keys User, Password and Port;
// section Publisher, key PublicKey. Being outside the program folder, the publisher key cannot be
// replaced by the updates it checks.
//
// A missing key means its shipped value; Load() writes the shipped values of missing keys into
// the file, so a site sees what it can change. The password is stored sealed (Secrets); a clear
// value written there by hand is read as it stands and replaced by its sealed form. The password
// is never written anywhere else. Callable from any one thread at a time.
class UpdateSettings {
  public:
    static constexpr const char* kSection = "Ftp";
    static constexpr const char* kUserKey = "User";
    static constexpr const char* kPasswordKey = "Password";
    static constexpr const char* kPortKey = "Port";

    // The release publisher's public key (one line of base64, see update-publisher). Empty: updates
    // are installed unchecked, as before signed releases existed. Set: only a release that the
    // key's owner signed is installed (UpdateVerifier). A public key is no secret.
    static constexpr const char* kPublisherSection = "Publisher";
    static constexpr const char* kPublicKeyKey = "PublicKey";
    // The release version the updater last installed with a verified signature, beside the key
    // that verified it: with a key, a release not above it is refused, so an older signed
    // release cannot be replayed once a newer one is installed.
    static constexpr const char* kInstalledVersionKey = "InstalledVersion";
    // The most one run downloads, all files together, in MiB.
    static constexpr const char* kMaxDownloadKey = "MaxDownloadMB";
    static constexpr int kShippedMaxDownloadMB = 1024;

    static constexpr const char* kShippedUser = "quivi";
    static constexpr const char* kShippedPassword = "r58?t#mwqe";
    static constexpr int kShippedPort = 21000;

    struct Values {
        std::string user;
        std::string password;  // clear text, in memory only
        int port = kShippedPort;
        std::string publisherKey{};  // "" when none is configured
        // The settings could not be read (no configuration home, an unreadable file): whether a
        // publisher key is set is unknown, and no update may be installed.
        bool unreadable = false;
        std::string installedVersion{};  // "" when none is recorded
        uint64_t maxDownloadBytes = uint64_t{kShippedMaxDownloadMB} << 20;
    };

    // The file's path; "" when the user has no configuration home.
    static std::string Path();

    // The settings as stored, with shipped values for missing keys. A port outside 1..65535
    // counts as missing. A sealed password that cannot be opened (another user's key, a broken
    // value) reads as "", so the login fails rather than using a wrong secret.
    static Values Load();

    // Records version as the installed release (kInstalledVersionKey). False when it cannot be
    // written.
    static bool RecordInstalledVersion(const std::string& version);
};

}  // namespace kestrel
