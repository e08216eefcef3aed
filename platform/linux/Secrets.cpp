/*
 * Seals and opens stored strings with libsodium secretbox, using a per-user key file at KeyPath.
 * Protect and Unprotect each load the key into a SecretKey, which is wiped when it leaves scope,
 * and create the key file on first need. Protected text is the marker followed by base64 of the
 * nonce, MAC and ciphertext. Key creation is serialized by KeyMutex within the process and by
 * link() between processes.
 */
#include "platform/Secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

std::mutex& KeyMutex() {
    static std::mutex m;
    return m;
}

// The secretbox key, wiped from memory when it goes out of scope.
class SecretKey {
  public:
    SecretKey() { sodium_memzero(bytes_, sizeof bytes_); }
    ~SecretKey() { sodium_memzero(bytes_, sizeof bytes_); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    unsigned char* data() { return bytes_; }

  private:
    unsigned char bytes_[crypto_secretbox_KEYBYTES];
};

// Loops over short reads and retries on EINTR; a read error, or end of file before size bytes,
// gives false, so a truncated key file is refused.
bool ReadAll(int fd, unsigned char* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool LoadOrCreateKey(SecretKey& key) {
    if (sodium_init() < 0) return false;
    std::string path = Secrets::KeyPath();
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(KeyMutex());

    {
        const FileDescriptor existing(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (existing.get() >= 0) {
            struct stat st {};
            // An existing key is used only when the effective user owns it, it has no group or
            // other permission bits, and it holds a full key. Otherwise this returns false and the
            // key is never regenerated over it.
            return fstat(existing.get(), &st) == 0 && st.st_uid == geteuid() &&
                   (st.st_mode & 077) == 0 &&
                   ReadAll(existing.get(), key.data(), crypto_secretbox_KEYBYTES);
        }
    }
    // For a path of <home>/kestrel/secret.key, folder is <home>/kestrel and parent is <home>. A
    // failure to make parent is ignored; a failure to make folder, other than it already existing,
    // is fatal.
    std::string folder = path.substr(0, path.rfind('/'));
    std::string parent = folder.substr(0, folder.rfind('/'));
    mkdir(parent.c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    crypto_secretbox_keygen(key.data());
    // A temporary of our own, never a fixed name: a crash during an earlier creation must not
    // keep every later one from making the key. The fixed name of earlier versions is such a
    // leftover wherever it is found.
    unlink((path + ".new").c_str());
    std::string temp = path + ".new.XXXXXX";
    FileDescriptor made(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (made.get() < 0) return false;
    bool ok = write(made.get(), key.data(), crypto_secretbox_KEYBYTES) ==
              static_cast<ssize_t>(crypto_secretbox_KEYBYTES);
    // The key bytes reach the disk before the file gets its final name. Failures of write, fsync
    // and close all fold into ok.
    ok = (fsync(made.get()) == 0) && ok;
    ok = made.Close() && ok;
    // link() fails when another process made the key first; then use that one.
    if (ok && link(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        // The losing process reads the winner's key, so both seal with the same key.
        const FileDescriptor theirs(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        return theirs.get() >= 0 && ReadAll(theirs.get(), key.data(), crypto_secretbox_KEYBYTES);
    }
    // After a successful link the key is also reachable as path, so only the temporary name goes;
    // on failure the temporary file itself is removed.
    unlink(temp.c_str());
    return ok;
}

}  // namespace

std::string Secrets::KeyPath() {
    const std::string home = Paths::ConfigHome();
    return home.empty() ? std::string() : home + "/kestrel/secret.key";
}

bool Secrets::IsProtected(const std::string& stored) {
    return stored.rfind(kProtectedMarker, 0) == 0;
}

std::string Secrets::Protect(const std::string& plain) {
    SecretKey key;
    // An empty result means the key could not be loaded or made.
    if (!LoadOrCreateKey(key)) return {};
    // Layout is the nonce, then the MAC, then the ciphertext. For example, a 5-byte plain gives 24
    // + 16 + 5 = 45 bytes.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.data());
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length includes the terminating NUL: 45 bytes give 61 here, cut to 60 below.
    std::string text(sodium_base64_encoded_len(sealed.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return kProtectedMarker + text;
}

std::string Secrets::Unprotect(const std::string& stored) {
    // Strings without the marker pass through unchanged.
    if (!IsProtected(stored)) return stored;
    SecretKey key;
    if (!LoadOrCreateKey(key)) return {};
    std::string text = stored.substr(std::char_traits<char>::length(kProtectedMarker));
    std::vector<unsigned char> sealed(text.size());
    size_t length = 0;
    // Invalid base64, or fewer bytes than a nonce plus a MAC, gives an empty string; a failed MAC
    // check below does the same.
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return {};
    }
    size_t plainSize = length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string plain(plainSize, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, sealed.data(),
                                   key.data()) != 0) {
        return {};
    }
    return plain;
}

}  // namespace kestrel
