// Signs and verifies a message with the cross-built libsodium; a changed message must fail.
#include <sodium.h>

#include <cstdio>
#include <string>

// Makes a fresh key pair, signs a short message with a detached signature, checks that it
// verifies, then changes one character and expects verification to fail.
int main() {
    // sodium_init must succeed before any other libsodium call; a negative result means it failed.
    if (sodium_init() < 0) {
        std::printf("libsodium: sodium_init failed\n");
        return 1;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);

    std::string message = "update manifest";
    unsigned char signature[crypto_sign_BYTES];
    // The signature is kept apart from the message; its length is always crypto_sign_BYTES, so no
    // length is asked for.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secretKey);
    // message is captured by reference, so the second call checks the changed text against the old
    // signature.
    const auto verify = [&] {
        return crypto_sign_verify_detached(signature,
                                           reinterpret_cast<const unsigned char*>(message.data()),
                                           message.size(), publicKey) == 0;
    };
    if (!verify()) {
        std::printf("libsodium: a good signature does not verify\n");
        return 1;
    }
    message[0] = 'U';
    if (verify()) {
        std::printf("libsodium: a changed message verifies\n");
        return 1;
    }
    std::printf("ok libsodium %s: Ed25519 sign and verify\n", sodium_version_string());
    return 0;
}
