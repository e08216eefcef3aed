#include "agent/device/CapturedBitmap.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>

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

// Pixels per block of the in-place conversion: the block is read whole before any of it is
// written, and its output (3 bytes a pixel) ends before the next block's input starts.
constexpr std::size_t kBlockPixels = 16;

template <std::size_t kSourceBytes>
void ConvertPixels(std::uint8_t* pixels, std::size_t count) {
    std::uint8_t* out = pixels;
    const std::uint8_t* in = pixels;
    std::size_t done = 0;
    for (; done + kBlockPixels <= count; done += kBlockPixels) {
        std::uint8_t source[kBlockPixels * kSourceBytes];
        std::uint8_t target[kBlockPixels * 3];
        std::memcpy(source, in, sizeof source);
        for (std::size_t i = 0; i < kBlockPixels; ++i) {
            target[3 * i + 0] = source[kSourceBytes * i + 2];
            target[3 * i + 1] = source[kSourceBytes * i + 1];
            target[3 * i + 2] = source[kSourceBytes * i + 0];
        }
        std::memcpy(out, target, sizeof target);
        in += sizeof source;
        out += sizeof target;
    }
    for (; done < count; ++done) {
        const std::uint8_t blue = in[0];
        const std::uint8_t green = in[1];
        const std::uint8_t red = in[2];
        out[0] = red;
        out[1] = green;
        out[2] = blue;
        in += kSourceBytes;
        out += 3;
    }
}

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
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0 || status.st_size < 0) return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(status.st_size);
    if (pixelOffset > fileSize || areaBytes > fileSize - pixelOffset) return std::nullopt;
    if (areaBytes > SIZE_MAX) return std::nullopt;

    if (std::fseek(file.get(), static_cast<long>(pixelOffset), SEEK_SET) != 0) return std::nullopt;
    auto pixels =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(areaBytes));
    // One read of the whole pixel area; a file that shrank since fstat gives a short read.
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
    if (bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 32) return;
    PixelsToRgb(bitmap.pixels.get(), bitmap.width, bitmap.height, bitmap.bitsPerPixel);
    bitmap.bitsPerPixel = 24;
    bitmap.size = std::size_t(bitmap.width) * std::size_t(bitmap.height) * 3;
}

}  // namespace kestrel
