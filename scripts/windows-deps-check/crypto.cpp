// Hashes with the cross-built libcrypto: SHA-256 of "abc" in one piece and of a million "a" fed
// in uneven pieces must be the published digests.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace {

// Feeds data to SHA-256 in pieces of at most piece bytes, then spells the digest as lowercase hex,
// two characters per byte. It returns empty when the context cannot be made or the digest cannot
// be finished; empty never equals an expected digest, so main reports that as a wrong hash.
std::string Sha256Hex(const std::string& data, size_t piece) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) return {};
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece is what remains: for 1000000 bytes in pieces of 4099, 243 full pieces
        // cover 996057 bytes and the last takes 3943.
        const size_t size = data.size() - at < piece ? data.size() - at : piece;
        EVP_DigestUpdate(context, data.data() + at, size);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!done) return {};
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        // byte holds two hex digits and the terminator.
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

}  // namespace

int main() {
    if (Sha256Hex("abc", 3) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
        std::printf("libcrypto: SHA-256 of \"abc\" is wrong\n");
        return 1;
    }
    // 4099 is 64 * 64 + 3, so no update ends on a 64-byte block boundary and the library must
    // carry partial blocks between calls.
    if (Sha256Hex(std::string(1000000, 'a'), 4099) !=
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") {
        std::printf("libcrypto: SHA-256 of a million \"a\" is wrong\n");
        return 1;
    }
    std::printf("ok %s: SHA-256\n", OpenSSL_version(OPENSSL_VERSION));
    return 0;
}
