#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::test {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// A picture given by its colour at (x, y), y = 0 being the top row as seen.
using Picture = std::function<Rgb(int x, int y)>;

// The bytes of a bottom-up Windows bitmap of `picture`: 14 + 40 header bytes, blue-green-red
// (and a fourth byte 0xAA at 32 bits) per pixel, each row padded to 4 bytes with 0xEE so that
// padding read as pixels shows up as colour.
std::string MakeBitmap(int width, int height, int bitsPerPixel, const Picture& picture);

// Overwrites a little-endian field of a bitmap made above.
void PatchU32(std::string& bitmap, std::size_t offset, std::uint32_t value);
void PatchU16(std::string& bitmap, std::size_t offset, std::uint16_t value);

// A JPEG decoded to packed RGB rows, top row first; ok is false when libjpeg rejected it.
struct DecodedJpeg {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const;
};
DecodedJpeg DecodeJpeg(const std::string& jpeg);

}  // namespace kestrel::test
