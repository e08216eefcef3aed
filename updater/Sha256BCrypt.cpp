// The hash on the system's cryptography (BCrypt, Windows 7 and later): a hash object per stream,
// made again after each digest, as reusable hash objects need Windows 8.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "updater/Sha256.h"

namespace kestrel {
namespace {

// The SHA-256 provider, opened once for the process and kept: opening one is the costly step.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
            return BCRYPT_ALG_HANDLE{nullptr};
        }
        return opened;
    }();
    return provider;
}

BCRYPT_HASH_HANDLE NewHash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    const BCRYPT_ALG_HANDLE provider = Provider();
    if (provider == nullptr || BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
        return nullptr;
    }
    return hash;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash;
    bool failed;  // a piece was refused: this stream has no digest
};

void Sha256::Free::operator()(State* state) const {
    if (state->hash != nullptr) BCryptDestroyHash(state->hash);
    delete state;
}

Sha256::Sha256() : state_(new State{NewHash(), false}) {}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0 && state_->hash != nullptr && !state_->failed) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        state_->failed = BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0) < 0;
        bytes += piece;
        size -= piece;
    }
}

std::string Sha256::HexDigest() {
    unsigned char digest[kHexLength / 2];
    const bool made = state_->hash != nullptr && !state_->failed &&
                      BCryptFinishHash(state_->hash, digest, sizeof digest, 0) >= 0;
    // A finished hash object takes no more data: the next stream gets a new one.
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    state_->hash = NewHash();
    state_->failed = false;
    return made ? Hex(digest) : std::string();
}

}  // namespace kestrel
