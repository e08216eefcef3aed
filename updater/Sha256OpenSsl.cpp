// The hash on OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "updater/Sha256.h"

namespace kestrel {

struct Sha256::State {
    EVP_MD_CTX* context;
};

void Sha256::Free::operator()(State* state) const {
    // EVP_MD_CTX_free accepts nullptr, so a context that failed to allocate needs no check.
    EVP_MD_CTX_free(state->context);
    delete state;
}

Sha256::Sha256() : state_(new State{EVP_MD_CTX_new()}) {
    // With a null context, every later Update does nothing and HexDigest returns "".
    if (state_->context != nullptr) EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
    if (state_->context != nullptr) EVP_DigestUpdate(state_->context, data, size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state_->context == nullptr || EVP_DigestFinal_ex(state_->context, digest, &length) != 1 ||
        length != kHexLength / 2) {
        return {};
    }
    // Reinitialising after the digest lets the next Update start a new stream.
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
    return Hex(digest);
}

}  // namespace kestrel
