#include "agent/server/HexEncode.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kestrel {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the digit pairs are stored little-endian");

// The two digits of every byte value, as they lie in memory.
constexpr std::array<uint16_t, 256> MakePairs() {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<uint16_t, 256> pairs{};
    for (int b = 0; b < 256; ++b) {
        auto high = static_cast<uint8_t>(kDigits[b >> 4]);
        auto low = static_cast<uint8_t>(kDigits[b & 15]);
        pairs[b] = static_cast<uint16_t>(high | (low << 8));  // little-endian: high digit first
    }
    return pairs;
}

constexpr std::array<uint16_t, 256> kPairs = MakePairs();

}  // namespace

void HexEncode(const unsigned char* in, size_t size, char* out) {
    size_t i = 0;
    // Eight bytes at a time: one 16-byte store per step.
    for (; i + 8 <= size; i += 8) {
        uint64_t lo = uint64_t{kPairs[in[i]]} | uint64_t{kPairs[in[i + 1]]} << 16 |
                      uint64_t{kPairs[in[i + 2]]} << 32 | uint64_t{kPairs[in[i + 3]]} << 48;
        uint64_t hi = uint64_t{kPairs[in[i + 4]]} | uint64_t{kPairs[in[i + 5]]} << 16 |
                      uint64_t{kPairs[in[i + 6]]} << 32 | uint64_t{kPairs[in[i + 7]]} << 48;
        std::memcpy(out + 2 * i, &lo, 8);
        std::memcpy(out + 2 * i + 8, &hi, 8);
    }
    for (; i < size; ++i) std::memcpy(out + 2 * i, &kPairs[in[i]], 2);
}

}  // namespace kestrel
