#pragma once

#include <string>

namespace kestrel {

// Passwords at rest. Protect() seals a text with libsodium's secretbox under a per-user random
// key kept in $XDG_CONFIG_HOME/kestrel/secret.key (mode 0600, made on first use); the result
// starts with kProtectedMarker followed by base64 of nonce and box, so it survives an INI file.
// Unprotect() returns a plain value (one without the marker, written by hand or by an earlier
// version) unchanged. Safe to call from any thread.
// On Windows the box is the user's data protection (CryptProtectData): no key file, KeyPath() is
// "", and only the same user on the same machine opens a value.
class Secrets {
  public:
    static constexpr const char* kProtectedMarker = "enc1:";

    static bool IsProtected(const std::string& stored);
    // "" when no key can be made or read: the caller then stores nothing usable, never the clear
    // text.
    static std::string Protect(const std::string& plain);
    // The clear text; "" for a protected value that cannot be opened (other user's key, broken).
    static std::string Unprotect(const std::string& stored);

    static std::string KeyPath();
};

}  // namespace kestrel
