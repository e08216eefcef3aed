/*
 * Reads the updater's profile file into Values, using shipped defaults for absent keys and, when
 * the settings folder can be made, writing those defaults back and sealing an unsealed password.
 * RecordInstalledVersion stores the one key an update run changes.
 */
#include "updater/UpdateSettings.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"

namespace kestrel {
namespace {

// Passed as ReadString's default, so a key that is present but empty, such as a blank PublicKey,
// is not taken for an absent one.
constexpr const char* kMissing = "\x01missing";  // no real value can hold a control character

}  // namespace

std::string UpdateSettings::Path() {
    const std::string folder = Paths::SettingsFolder();
    return folder.empty() ? std::string() : folder + "update.ini";
}

UpdateSettings::Values UpdateSettings::Load() {
    Values values;
    const std::string path = Path();
    // When the folder cannot be made, Load still reads but writes nothing.
    const bool writable = Paths::EnsureSettingsFolder();
    std::string bytes;
    values.unreadable =
        path.empty() || FileSystem::ReadRegular(path, bytes) == FileSystem::ReadResult::kUnusable;
    if (values.unreadable) return values;  // and nothing written over what could not be read

    std::string user = ProfileFile::ReadString(path, kSection, kUserKey, kMissing);
    if (user == kMissing) {
        user = kShippedUser;
        if (writable) ProfileFile::WriteString(path, kSection, kUserKey, user);
    }
    values.user = user;

    std::string stored = ProfileFile::ReadString(path, kSection, kPasswordKey, kMissing);
    if (stored == kMissing) {
        values.password = kShippedPassword;
    } else {
        values.password = Secrets::Unprotect(stored);
    }
    // Stored text that Secrets does not take as sealed is replaced by the sealed form of the
    // password in use; an empty sealed result leaves the file unchanged.
    if (writable && !Secrets::IsProtected(stored)) {
        const std::string sealed = Secrets::Protect(values.password);
        if (!sealed.empty()) ProfileFile::WriteString(path, kSection, kPasswordKey, sealed);
    }

    const std::string portText = ProfileFile::ReadString(path, kSection, kPortKey, kMissing);
    const int port = ProfileFile::ReadInt(path, kSection, kPortKey, 0);
    // Port=70000 is present but out of range: values.port keeps 21000 and the file is not
    // rewritten; only an absent key gets the shipped port written.
    if (portText != kMissing && port >= 1 && port <= 65535) {
        values.port = port;
    } else if (portText == kMissing && writable) {
        ProfileFile::WriteString(path, kSection, kPortKey, std::to_string(kShippedPort));
    }

    values.publisherKey = ProfileFile::ReadString(path, kPublisherSection, kPublicKeyKey, kMissing);
    if (values.publisherKey == kMissing) {
        values.publisherKey.clear();
        if (writable) ProfileFile::WriteString(path, kPublisherSection, kPublicKeyKey, "");
    }
    values.installedVersion =
        ProfileFile::ReadString(path, kPublisherSection, kInstalledVersionKey, "");

    const std::string maxText = ProfileFile::ReadString(path, kSection, kMaxDownloadKey, kMissing);
    const int maxMB = ProfileFile::ReadInt(path, kSection, kMaxDownloadKey, 0);
    if (maxText != kMissing && maxMB >= 1) {
        // MaxDownloadMB=5 gives 5 << 20 = 5242880 bytes; a value below 1 keeps the shipped 1024
        // MiB without rewriting the key.
        values.maxDownloadBytes = static_cast<uint64_t>(maxMB) << 20;
    } else if (maxText == kMissing && writable) {
        ProfileFile::WriteString(path, kSection, kMaxDownloadKey,
                                 std::to_string(kShippedMaxDownloadMB));
    }
    return values;
}

bool UpdateSettings::RecordInstalledVersion(const std::string& version) {
    const std::string path = Path();
    return !path.empty() && Paths::EnsureSettingsFolder() &&
           ProfileFile::WriteString(path, kPublisherSection, kInstalledVersionKey, version);
}

}  // namespace kestrel
