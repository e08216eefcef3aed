#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "updater/Base64Text.h"
#include "updater/PublisherKey.h"

namespace kestrel::test {

// A release publisher's key pair made for a test, signing as update-publisher does.
struct PublisherKeyPair {
    PublisherKeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string PublicText() const { return PublisherKey::FromBytes(publicKey).ToText(); }
    // The content of update.ini.sig for message.
    std::string Sign(const std::string& message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secretKey);
        return EncodeBase64(signature, sizeof signature) + "\n";
    }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

}  // namespace kestrel::test
