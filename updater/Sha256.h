#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>

namespace kestrel {

// A SHA-256 over bytes that arrive in pieces (libsodium's incremental interface), so a download
// is hashed as it is written and never read back. One object per stream; not shared.
class Sha256 {
  public:
    static constexpr size_t kHexLength = 64;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    // The digest of everything given so far as 64 lower-case hex digits. Ends the stream: later
    // calls to Update() start a new one.
    std::string HexDigest();

    // The digest of a whole file, "" when it cannot be read.
    static std::string OfFile(const std::string& path);
    // Whether text is 64 hex digits (either case).
    static bool IsHexDigest(const std::string& text);

  private:
    crypto_hash_sha256_state state_;
};

}  // namespace kestrel
