/*
 * Converts the publisher key between its base64 line and 32 raw bytes, and checks detached Ed25519
 * signatures with libsodium. Parse decodes into a local buffer first, so a failed parse leaves key
 * untouched.
 */
#include "updater/PublisherKey.h"

#include <sodium.h>

#include <cstring>

#include "updater/Base64Text.h"

namespace kestrel {

// The header's sizes must equal libsodium's, or the buffers handed to it would be the wrong
// length.
static_assert(PublisherKey::kBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(PublisherKey::kSignatureBytes == crypto_sign_BYTES);

bool PublisherKey::Parse(std::string_view text, PublisherKey& key) {
    unsigned char bytes[kBytes];
    if (!DecodeBase64(text, bytes, kBytes)) return false;
    key = FromBytes(bytes);
    return true;
}

PublisherKey PublisherKey::FromBytes(const unsigned char (&bytes)[kBytes]) {
    PublisherKey key;
    std::memcpy(key.bytes_.data(), bytes, kBytes);
    return key;
}

std::string PublisherKey::ToText() const {
    return EncodeBase64(bytes_.data(), kBytes);
}

bool PublisherKey::Verifies(std::string_view message, std::string_view signatureText) const {
    // sodium_init returns negative only on failure and may be called repeatedly, so each
    // verification makes sure the library is ready.
    if (sodium_init() < 0) return false;
    unsigned char signature[kSignatureBytes];
    if (!DecodeBase64(signatureText, signature, kSignatureBytes)) return false;
    // Only a return of 0 means the signature matches; any other value gives false.
    return crypto_sign_verify_detached(signature,
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), bytes_.data()) == 0;
}

}  // namespace kestrel
