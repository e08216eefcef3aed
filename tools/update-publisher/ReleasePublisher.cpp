/*
 * Prepares and checks signed release folders for the updater. GenerateKeys makes a key pair once,
 * Stamp writes the version and each listed file's size and SHA-256 into the list file, Sign signs
 * the list file's exact bytes, and Verify repeats the checks an UpdateVerifier makes. Stamp
 * deletes any old signature, so Stamp must run before Sign. Sign ends by calling Verify with the
 * public key derived from its secret key, and removes the signature when that fails. Every failure
 * goes through Refuse, and secret key bytes are wiped with sodium_memzero after use.
 */
#include "tools/update-publisher/ReleasePublisher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "updater/AsciiCase.h"
#include "updater/Base64Text.h"
#include "updater/PublisherKey.h"
#include "updater/ReleaseVersion.h"
#include "updater/Sha256.h"
#include "updater/UpdateList.h"
#include "updater/UpdateVerifier.h"

namespace kestrel {
namespace {

bool Refuse(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// Makes names appendable: "rel" becomes "rel/", and "" becomes "/".
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Keeps the trailing slash: "/a/b" gives "/a/", and a bare "key" gives "./".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts; directories and missing paths
// give false.
bool IsRegularFile(const std::string& path, uint64_t* size = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// An empty file reads as "" and returns true.
bool ReadWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    content = out.str();
    return !in.bad();
}

// Writes content to a new file at path with mode; never replaces an existing file.
bool WriteNew(const std::string& path, const std::string& content, mode_t mode) {
    // O_EXCL makes open fail when anything already exists at path, a symbolic link included. A
    // short write, failed fsync or failed close removes the partial file.
    FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) return false;
    const bool ok =
        write(file.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        fsync(file.get()) == 0 && file.Close();
    if (!ok) unlink(path.c_str());
    return ok;
}

// The canonical absolute form of path, "" when it does not exist.
std::string RealPath(const std::string& path) {
    // realpath with a null buffer allocates the result, which is freed here after copying.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

// Both refusals come before any key is made: neither key's folder may hold a list file, and
// neither key path may exist. The secret key is written first, as base64 at mode 0600; if the
// public key cannot be written, the secret file is removed so no half pair is left. publicKeyText
// receives the text without its newline.
bool ReleasePublisher::GenerateKeys(const std::string& secretKeyPath,
                                    const std::string& publicKeyPath, std::string* publicKeyText,
                                    std::string* error) {
    if (sodium_init() < 0) return Refuse(error, "libsodium cannot be initialised");
    for (const std::string& folder : {FolderOf(secretKeyPath), FolderOf(publicKeyPath)}) {
        if (IsRegularFile(folder + UpdateVerifier::kListName)) {
            return Refuse(error, folder +
                                     " holds an update.ini: keep keys out of program and "
                                     "release folders");
        }
    }
    if (access(secretKeyPath.c_str(), F_OK) == 0 || access(publicKeyPath.c_str(), F_OK) == 0) {
        return Refuse(error, "a key file already exists; keys are never overwritten");
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    std::string secretText = EncodeBase64(secretKey, sizeof secretKey) + "\n";
    sodium_memzero(secretKey, sizeof secretKey);
    const bool secretWritten = WriteNew(secretKeyPath, secretText, 0600);
    // The encoded copy is wiped whether or not the write succeeded.
    sodium_memzero(secretText.data(), secretText.size());
    if (!secretWritten) return Refuse(error, "cannot write " + secretKeyPath);

    const std::string text = PublisherKey::FromBytes(publicKey).ToText();
    if (!WriteNew(publicKeyPath, text + "\n", 0644)) {
        unlink(secretKeyPath.c_str());
        return Refuse(error, "cannot write " + publicKeyPath);
    }
    if (publicKeyText != nullptr) *publicKeyText = text;
    return true;
}

// Requires an agent name and that every listed name be a regular file in the folder. The list file
// and the signature file may not be listed under any ASCII case. Errors name the key, such as
// "filename2", and files is filled only on success.
bool ReleasePublisher::ListedFiles(const std::string& folderPath, std::vector<std::string>& files,
                                   std::string* error) {
    const std::string folder = WithSlash(folderPath);
    const std::string listPath = folder + UpdateVerifier::kListName;
    if (!IsRegularFile(listPath)) return Refuse(error, "no update.ini in " + folder);
    UpdateList list;
    std::string problem;
    if (!UpdateList::Read(listPath, list, &problem)) {
        return Refuse(error, "update.ini would be refused by the sites: " + problem);
    }
    if (list.agentName.empty()) {
        return Refuse(error,
                      "update.ini names no fileName (the agent's executable); sites need "
                      "it to find the agent");
    }
    for (size_t i = 0; i < list.files.size(); ++i) {
        const std::string& name = list.files[i];
        const std::string key = "filename" + std::to_string(i);
        if (EqualsIgnoringAsciiCase(name, UpdateVerifier::kListName) ||
            EqualsIgnoringAsciiCase(name, UpdateVerifier::kSignatureName)) {
            return Refuse(error, key + " lists " + name + ", which travels on its own");
        }
        if (!IsRegularFile(folder + name)) return Refuse(error, key + ": no file " + folder + name);
    }
    files = std::move(list.files);
    return true;
}

bool ReleasePublisher::Stamp(const std::string& folderPath, const std::string& version,
                             std::string* error) {
    const std::string folder = WithSlash(folderPath);
    const std::string list = folder + UpdateVerifier::kListName;
    ReleaseVersion parsed;
    // The version is checked before anything in the folder changes.
    if (!ReleaseVersion::Parse(version, parsed)) {
        return Refuse(error, "version must be numbers joined by dots, such as 1.0.4");
    }
    std::vector<std::string> files;
    if (!ListedFiles(folder, files, error)) return false;
    // A signature over the old list would no longer match; it must not be uploaded by mistake.
    const std::string signature = folder + UpdateVerifier::kSignatureName;
    // ENOENT means there was no old signature, which is fine.
    if (unlink(signature.c_str()) != 0 && errno != ENOENT) {
        return Refuse(error, "cannot remove the old " + signature);
    }
    if (!ProfileFile::WriteString(list, UpdateList::kSection, UpdateVerifier::kVersionKey,
                                  version)) {
        return Refuse(error, "cannot write " + list);
    }
    // Each file gets size and hash keys with its index appended. A failure partway leaves the list
    // partly stamped and unsigned.
    for (size_t i = 0; i < files.size(); ++i) {
        uint64_t size = 0;
        const std::string path = folder + files[i];
        // An empty hash means the file could not be read.
        const std::string hash = Sha256::OfFile(path);
        if (!IsRegularFile(path, &size) || hash.empty())
            return Refuse(error, "cannot read " + path);
        const std::string index = std::to_string(i);
        if (!ProfileFile::WriteString(list, UpdateList::kSection,
                                      UpdateVerifier::kSizeKeyFormat + index,
                                      std::to_string(size)) ||
            !ProfileFile::WriteString(list, UpdateList::kSection,
                                      UpdateVerifier::kHashKeyFormat + index, hash)) {
            return Refuse(error, "cannot write " + list);
        }
    }
    return true;
}

bool ReleasePublisher::Sign(const std::string& folderPath, const std::string& secretKeyPath,
                            std::string* error) {
    if (sodium_init() < 0) return Refuse(error, "libsodium cannot be initialised");
    const std::string folder = WithSlash(folderPath);
    const std::string realFolder = RealPath(folder);
    const std::string realKey = RealPath(secretKeyPath);
    if (realKey.empty()) return Refuse(error, "no secret key file " + secretKeyPath);
    if (realFolder.empty()) return Refuse(error, "no folder " + folder);
    // Resolved paths catch a key reached through links or "..". realpath gives no trailing slash,
    // so "/rel/" is the tested prefix: "/rel/key" is refused, while "/rel2/key" is not.
    if (realKey.rfind(realFolder + "/", 0) == 0) {
        return Refuse(error, "the secret key lies inside the release folder; move it out");
    }
    struct stat st {};
    if (stat(realKey.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Refuse(error, "cannot read " + secretKeyPath);
    }
    // Any group or other permission bit refuses the key, 0640 included.
    if ((st.st_mode & 077) != 0) {
        return Refuse(error, secretKeyPath + " may be read by other users; chmod 600 it");
    }

    std::string list;
    if (!ReadWhole(folder + UpdateVerifier::kListName, list)) {
        return Refuse(error, "no update.ini in " + folder);
    }
    std::string secretText;
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    const bool keyRead =
        ReadWhole(realKey, secretText) && DecodeBase64(secretText, secretKey, sizeof secretKey);
    sodium_memzero(secretText.data(), secretText.size());
    if (!keyRead) return Refuse(error, secretKeyPath + " is not a secret key of this tool");

    unsigned char signature[crypto_sign_BYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // The signature covers exactly the bytes read, so any later edit to the list file invalidates
    // it.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(list.data()),
                         list.size(), secretKey);
    crypto_sign_ed25519_sk_to_pk(publicKey, secretKey);
    sodium_memzero(secretKey, sizeof secretKey);

    const std::string signaturePath = folder + UpdateVerifier::kSignatureName;
    // Unlike WriteNew, this replaces a signature that is already there.
    if (!FileSystem::WriteReplacing(signaturePath,
                                    EncodeBase64(signature, sizeof signature) + "\n")) {
        return Refuse(error, "cannot write " + signaturePath);
    }
    // What a site will check, checked here first: a release that would be refused is not left
    // signed.
    if (!Verify(folder, PublisherKey::FromBytes(publicKey).ToText(), error)) {
        unlink(signaturePath.c_str());
        return false;
    }
    return true;
}

bool ReleasePublisher::Verify(const std::string& folderPath, const std::string& publicKeyText,
                              std::string* error) {
    const std::string folder = WithSlash(folderPath);
    const std::string listPath = folder + UpdateVerifier::kListName;
    // The signature is checked on the list file before the listed names are read from it; a
    // missing signature file passes null, leaving the verifier to report the failure.
    UpdateVerifier verifier(publicKeyText);
    if (!verifier.enabled()) return Refuse(error, "no public key given");
    if (!IsRegularFile(listPath)) return Refuse(error, "no update.ini in " + folder);
    std::string signature;
    const bool signed_ = ReadWhole(folder + UpdateVerifier::kSignatureName, signature);
    std::vector<std::string> files;
    if (!verifier.CheckSignatureOfFile(listPath, signed_ ? &signature : nullptr)) {
        return Refuse(error, verifier.failure().Describe());
    }
    if (!ListedFiles(folder, files, error)) return false;
    if (!verifier.ReadRelease(listPath, files)) return Refuse(error, verifier.failure().Describe());
    ReleaseVersion version;
    if (!ReleaseVersion::Parse(verifier.version(), version)) {
        return Refuse(error, "update.ini has no usable version; run stamp first");
    }
    for (size_t i = 0; i < files.size(); ++i) {
        uint64_t size = 0;
        // If stat fails, size stays 0 and CheckSize judges that value.
        IsRegularFile(folder + files[i], &size);
        if (!verifier.CheckSize(i, size) ||
            !verifier.CheckHash(i, Sha256::OfFile(folder + files[i]))) {
            return Refuse(error, verifier.failure().Describe());
        }
    }
    return true;
}

}  // namespace kestrel
