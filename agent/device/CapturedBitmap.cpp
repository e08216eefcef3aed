#include "agent/device/CapturedBitmap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/FileSystem.h"

namespace kestrel {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint32_t ReadU32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::int32_t ReadS32(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(ReadU32(bytes));
}

std::uint16_t ReadU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The conversion runs in place, front to back: pixel n's output (bytes 3n to 3n + 2) never
// lies beyond its input (bytes kSourceBytes * n onwards), so nothing is overwritten before it
// has been read.
template <std::size_t kSourceBytes>
void ConvertPixelsScalar(std::uint8_t* pixels, std::size_t first, std::size_t count) {
    for (std::size_t n = first; n < count; ++n) {
        const std::uint8_t* in = pixels + kSourceBytes * n;
        const std::uint8_t blue = in[0];
        const std::uint8_t green = in[1];
        const std::uint8_t red = in[2];
        std::uint8_t* out = pixels + 3 * n;
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    }
}

#if defined(__x86_64__) || defined(__i386__)

// Blocks of 16 pixels: kSourceBytes 16-byte vectors in, three out. Output byte j of a block is
// input byte kSourceBytes * (j / 3) + 2 - j % 3; mask [v][s] gathers into output vector v the
// bytes that come from input vector s (0x80 lanes give zero).
template <std::size_t kSourceBytes>
struct ShuffleMasks {
    alignas(16) std::uint8_t lanes[3][kSourceBytes][16];
    bool used[3][kSourceBytes];  // false where the mask is all zero lanes
};

template <std::size_t kSourceBytes>
constexpr ShuffleMasks<kSourceBytes> MakeShuffleMasks() {
    ShuffleMasks<kSourceBytes> masks{};
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t s = 0; s < kSourceBytes; ++s) {
            for (std::size_t lane = 0; lane < 16; ++lane) {
                const std::size_t j = 16 * v + lane;
                const std::size_t source = kSourceBytes * (j / 3) + 2 - j % 3;
                masks.lanes[v][s][lane] =
                    source / 16 == s ? static_cast<std::uint8_t>(source % 16) : 0x80;
                masks.used[v][s] = masks.used[v][s] || source / 16 == s;
            }
        }
    }
    return masks;
}

// A block's whole input is loaded before its output is stored, and the output (48 bytes at
// 48 * block) ends where the next block's input (at 16 * kSourceBytes * (block + 1)) begins at
// the earliest.
template <std::size_t kSourceBytes>
__attribute__((target("ssse3"))) std::size_t ConvertPixelsSsse3(std::uint8_t* pixels,
                                                                std::size_t count) {
    static constexpr ShuffleMasks<kSourceBytes> kMasks = MakeShuffleMasks<kSourceBytes>();
    const std::size_t blocks = count / 16;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t* in = pixels + block * 16 * kSourceBytes;
        std::uint8_t* out = pixels + block * 48;
        __m128i source[kSourceBytes];
#pragma GCC unroll 4
        for (std::size_t s = 0; s < kSourceBytes; ++s) {
            source[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * s));
        }
#pragma GCC unroll 3
        for (std::size_t v = 0; v < 3; ++v) {
            __m128i gathered = _mm_setzero_si128();
#pragma GCC unroll 4
            for (std::size_t s = 0; s < kSourceBytes; ++s) {
                if (!kMasks.used[v][s]) continue;
                const __m128i mask =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.lanes[v][s]));
                gathered = _mm_or_si128(gathered, _mm_shuffle_epi8(source[s], mask));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), gathered);
        }
    }
    return blocks * 16;
}

template <std::size_t kSourceBytes>
void ConvertPixels(std::uint8_t* pixels, std::size_t count) {
    static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
    const std::size_t done = hasSsse3 ? ConvertPixelsSsse3<kSourceBytes>(pixels, count) : 0;
    ConvertPixelsScalar<kSourceBytes>(pixels, done, count);
}

#else

template <std::size_t kSourceBytes>
void ConvertPixels(std::uint8_t* pixels, std::size_t count) {
    ConvertPixelsScalar<kSourceBytes>(pixels, 0, count);
}

#endif

}  // namespace

std::optional<CapturedBitmap> ReadCapturedBitmap(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;

    std::uint8_t headers[kFileHeaderSize + kInfoHeaderSize];
    if (std::fread(headers, 1, sizeof headers, file.get()) != sizeof headers) return std::nullopt;
    const std::uint32_t pixelOffset = ReadU32(headers + 10);
    const std::uint8_t* info = headers + kFileHeaderSize;
    const std::int32_t width = ReadS32(info + 4);
    const std::int32_t height = ReadS32(info + 8);
    const std::uint16_t bitsPerPixel = ReadU16(info + 14);
    if (width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return std::nullopt;
    }

    // Sizes in 64 bits: a row is below 2^34 bytes; the whole area is checked for overflow and
    // then against what the file really holds, before any allocation.
    const std::uint64_t pixelBytes = bitsPerPixel / 8;
    const std::uint64_t rowBytes = std::uint64_t(width) * pixelBytes;
    const std::uint64_t storedRowBytes = (rowBytes + 3) / 4 * 4;
    std::uint64_t areaBytes = 0;
    if (__builtin_mul_overflow(storedRowBytes, std::uint64_t(height), &areaBytes)) {
        return std::nullopt;
    }
    std::uint64_t fileSize = 0;
    if (!FileSystem::OpenFileSize(file.get(), &fileSize)) return std::nullopt;
    if (pixelOffset > fileSize || areaBytes > fileSize - pixelOffset) return std::nullopt;
    if (areaBytes > SIZE_MAX) return std::nullopt;

    if (std::fseek(file.get(), static_cast<long>(pixelOffset), SEEK_SET) != 0) return std::nullopt;
    auto pixels =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(areaBytes));
    // One read of the whole pixel area; a file that shrank since it was measured gives a short
    // read.
    if (std::fread(pixels.get(), 1, areaBytes, file.get()) != areaBytes) return std::nullopt;
    file.reset();

    if (storedRowBytes != rowBytes) {
        // Squeeze out the row padding in place; row 0 is already where it belongs.
        for (std::uint64_t row = 1; row < std::uint64_t(height); ++row) {
            std::memmove(pixels.get() + row * rowBytes, pixels.get() + row * storedRowBytes,
                         rowBytes);
        }
    }

    CapturedBitmap bitmap;
    bitmap.pixels = std::move(pixels);
    bitmap.size = static_cast<std::size_t>(rowBytes * std::uint64_t(height));
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    return bitmap;
}

void PixelsToRgb(std::uint8_t* pixels, int width, int height, int bitsPerPixel) {
    if (width <= 0 || height <= 0) return;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (bitsPerPixel == 32) {
        ConvertPixels<4>(pixels, count);
    } else if (bitsPerPixel == 24) {
        ConvertPixels<3>(pixels, count);
    }
}

void PixelsToRgb(CapturedBitmap& bitmap) {
    if (bitmap.rgb || (bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 32)) return;
    PixelsToRgb(bitmap.pixels.get(), bitmap.width, bitmap.height, bitmap.bitsPerPixel);
    bitmap.bitsPerPixel = 24;
    bitmap.rgb = true;
    bitmap.size = std::size_t(bitmap.width) * std::size_t(bitmap.height) * 3;
}

}  // namespace kestrel
