#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

// The public half of a release publisher's Ed25519 key pair (libsodium's crypto_sign), as a site
// configures it: one line of base64. A site holds only this half; the secret half stays with the
// publisher.
class PublisherKey {
  public:
    static constexpr size_t kBytes = 32;
    static constexpr size_t kSignatureBytes = 64;

    // Parses the text form, surrounding white space allowed. False (key unchanged) for anything
    // that is not exactly 32 bytes of base64.
    static bool Parse(std::string_view text, PublisherKey& key);
    static PublisherKey FromBytes(const unsigned char (&bytes)[kBytes]);

    std::string ToText() const;

    // True when signatureText (base64 of a detached 64-byte signature, white space allowed) is this
    // key's signature over exactly the bytes of message. Any other text gives false.
    bool Verifies(std::string_view message, std::string_view signatureText) const;

  private:
    std::array<unsigned char, kBytes> bytes_{};
};

}  // namespace kestrel
