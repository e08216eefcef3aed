#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kestrel {

// A SHA-256 over bytes that arrive in pieces (see FollowingHash for a download's). OpenSSL's
// implementation on both systems, which uses the processor's SHA instructions where there are
// any: several times faster than libsodium's portable SHA-256, which would take longer than a
// loopback download of the same bytes. (Wine's BCrypt is slower still.)
// One object per stream; not shared.
class Sha256 {
  public:
    static constexpr size_t kHexLength = 64;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    // The digest of everything given so far as 64 lower-case hex digits, "" when the library
    // could not make one (no memory), which matches no listed hash. Ends the stream: later calls
    // to Update() start a new one.
    std::string HexDigest();

    // The digest of a whole file, "" when it cannot be read.
    static std::string OfFile(const std::string& path);
    // Whether text is 64 hex digits (either case).
    static bool IsHexDigest(const std::string& text);

  private:
    // The library's hash object (Sha256OpenSsl.cpp).
    struct State;
    struct Free {
        void operator()(State* state) const;
    };
    // A digest of kHexLength / 2 bytes as hex digits.
    static std::string Hex(const unsigned char* digest);

    std::unique_ptr<State, Free> state_;
};

}  // namespace kestrel
