#include "agent/server/HexEncode.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
    // Sixteen bytes at a time: split into nibbles, map 0-9 to '0'-'9' and 10-15 to 'a'-'f',
    // interleave high and low digits.
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('a' - '0' - 10);
    auto digits = [&](__m128i nibbles) {
        __m128i isLetter = _mm_cmpgt_epi8(nibbles, nine);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), _mm_and_si128(isLetter, letterGap));
    };
    for (; i + 16 <= size; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i high = digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), lowMask));
        __m128i low = digits(_mm_and_si128(bytes, lowMask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                         _mm_unpackhi_epi8(high, low));
    }
#endif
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
