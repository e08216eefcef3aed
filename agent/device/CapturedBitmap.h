#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrel {

// The pixels of a captured bitmap file, as the vendor libraries write them. After
// ReadCapturedBitmap the block holds `height` rows of width * bitsPerPixel / 8 bytes each, in
// file order (bottom row of the picture first), blue-green-red(-unused) per pixel, with the
// file's row padding removed. PixelsToRgb turns it, in place, into rows of width * 3 bytes,
// red-green-blue per pixel, still bottom row first.
//
// One capture owns one CapturedBitmap; it is not shared between threads.
struct CapturedBitmap {
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t size = 0;  // bytes of `pixels` in use for the current layout
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool rgb = false;  // true once PixelsToRgb has run: packed red-green-blue
};

// Reads the Windows bitmap at `path`: a 14-byte file header (the pixel-array offset at byte 10;
// the signature is not examined), a 40-byte information header (width at 4, height at 8, bits
// per pixel at 14, little-endian), then `height` rows from the pixel-array offset, each padded
// to a multiple of 4 bytes in the file.
//
// Accepted: width > 0, height > 0 (bottom-up bitmaps only), 24 or 32 bits per pixel. Fails
// (nullopt) when the file does not open, a header is short, the bitmap is not accepted, or the
// file does not hold every row whole. The claimed size is checked against the file's real size
// before anything is allocated, so a hostile header cannot make it allocate more than the file
// holds. The file is closed before returning, on every path.
std::optional<CapturedBitmap> ReadCapturedBitmap(const std::string& path);

// Rewrites `pixels` (width * height pixels of bitsPerPixel / 8 bytes, blue-green-red first,
// rows unpadded) in place as packed red-green-blue triples from the start of the block. A
// 32-bit pixel loses its fourth byte. REQUIRES: bitsPerPixel is 24 or 32 and the block holds
// width * height pixels.
void PixelsToRgb(std::uint8_t* pixels, int width, int height, int bitsPerPixel);

// Same, on a bitmap read by ReadCapturedBitmap: afterwards rgb is set, bitsPerPixel is 24 and
// size is width * height * 3. Does nothing on a bitmap already converted.
void PixelsToRgb(CapturedBitmap& bitmap);

}  // namespace kestrel
