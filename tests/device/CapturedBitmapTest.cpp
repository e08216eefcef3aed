/*
 * Checks the reading of a captured BMP file: rows are returned bottom row first with the padding
 * taken out, PixelsToRgb turns 24 or 32 bits of blue, green, red into packed RGB, the header's
 * pixel offset is followed, and damaged or unsupported headers are refused without reading outside
 * the data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "agent/device/CapturedBitmap.h"
#include "tests/device/TestBitmap.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::MakeBitmap;
using test::PatchU16;
using test::PatchU32;
using test::Rgb;
using test::TempDir;

// Every pixel different, so a shifted row or a swapped channel cannot go unnoticed.
Rgb Pattern(int x, int y) {
    // The casts wrap each channel into 0 to 255.
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x + y * 13),
            static_cast<std::uint8_t>(255 - x - y)};
}

// The layout handed on to BmpToJpeg: bottom row first, packed RGB, no padding, for widths
// whose rows need 0 to 3 bytes of padding at 24 bits and for 32 bits.
TEST(CapturedBitmap, ReadsRowsUnpaddedAndConvertsToPackedRgb) {
    TempDir dir;
    for (int bits : {24, 32}) {
        // At 3 bytes a pixel, widths 1 to 5 need 1, 2, 3, 0 and 1 bytes of padding a row, and 1366
        // gives 4098 bytes, which needs 2.
        for (int width : {1, 2, 3, 4, 5, 1366}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            const int height = 3;
            const std::string path = dir.File("pattern.bmp");
            TempDir::Write(path, MakeBitmap(width, height, bits, Pattern));

            std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(path);
            ASSERT_TRUE(bitmap.has_value());
            EXPECT_EQ(bitmap->width, width);
            EXPECT_EQ(bitmap->height, height);
            EXPECT_EQ(bitmap->bitsPerPixel, bits);
            // The size covers the pixel bytes only: each row without its padding.
            ASSERT_EQ(bitmap->size, std::size_t(width) * height * (bits / 8));
            // Before conversion: file order, blue first.
            const Rgb bottomLeft = Pattern(0, height - 1);
            // Pixel 0 is the bottom left one, as the file stores it, with blue first.
            EXPECT_EQ(bitmap->pixels[0], bottomLeft.blue);
            EXPECT_EQ(bitmap->pixels[2], bottomLeft.red);

            PixelsToRgb(*bitmap);
            EXPECT_EQ(bitmap->bitsPerPixel, 24);
            ASSERT_EQ(bitmap->size, std::size_t(width) * height * 3);
            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    // Row 0 of the converted buffer is the image's bottom row, y equal to height -
                    // 1.
                    const Rgb want = Pattern(x, height - 1 - row);
                    const std::uint8_t* got = &bitmap->pixels[(std::size_t(row) * width + x) * 3];
                    ASSERT_EQ((Rgb{got[0], got[1], got[2]}), want) << "row " << row << " x " << x;
                }
            }
        }
    }
}

TEST(CapturedBitmap, PixelOffsetIsHonoured) {
    TempDir dir;
    std::string bytes = MakeBitmap(4, 2, 24, Pattern);
    // Eight bytes of something else (a palette, a colour mask) between headers and pixels.
    bytes.insert(54, "XXXXXXXX");
    // Offset 10 holds the pixel offset, moved here to 54 + 8 = 62.
    PatchU32(bytes, 10, 62);
    const std::string path = dir.File("offset.bmp");
    TempDir::Write(path, bytes);
    std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(path);
    ASSERT_TRUE(bitmap.has_value());
    PixelsToRgb(*bitmap);
    // With a height of 2, the first pixel read is the one at x 0, y 1.
    const Rgb want = Pattern(0, 1);
    EXPECT_EQ((Rgb{bitmap->pixels[0], bitmap->pixels[1], bitmap->pixels[2]}), want);
}

// Every one of these must fail cleanly; under AddressSanitizer a read past a buffer or a huge
// allocation would abort the run.
TEST(CapturedBitmap, RejectsBadBitmaps) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> spoil;  // null: no file at all
    };
    // 10 pixels of 3 bytes make 30, padded to 32, times 8 rows: 256 bytes after the 54 bytes of
    // headers, 310 in all.
    const std::string good = MakeBitmap(10, 8, 24, Pattern);  // rows of 32 bytes, 256 in all
    // The patched offsets are the standard BMP ones: 10 the pixel offset, 18 the width, 22 the
    // height, 28 the bits per pixel. Offset 55 needs 256 bytes from there and so one byte more
    // than the 310 bytes of the file, 14 + 39 leaves the information header one byte short, and at
    // 32 bits the rows would need 10 * 4 * 8 = 320 bytes against the 256 that are there.
    const Case cases[] = {
        {"missing file", nullptr},
        {"empty file", [](std::string& b) { b.clear(); }},
        {"truncated file header", [](std::string& b) { b.resize(10); }},
        {"truncated information header", [](std::string& b) { b.resize(14 + 39); }},
        {"headers only", [](std::string& b) { b.resize(54); }},
        {"last row one byte short", [](std::string& b) { b.pop_back(); }},
        {"8 bits per pixel", [](std::string& b) { PatchU16(b, 28, 8); }},
        {"16 bits per pixel", [](std::string& b) { PatchU16(b, 28, 16); }},
        {"0 bits per pixel", [](std::string& b) { PatchU16(b, 28, 0); }},
        {"width 0", [](std::string& b) { PatchU32(b, 18, 0); }},
        {"negative width",
         [](std::string& b) { PatchU32(b, 18, static_cast<std::uint32_t>(-10)); }},
        {"height 0", [](std::string& b) { PatchU32(b, 22, 0); }},
        {"negative height (top-down)",
         [](std::string& b) { PatchU32(b, 22, static_cast<std::uint32_t>(-8)); }},
        {"pixel offset beyond the file", [](std::string& b) { PatchU32(b, 10, 0xFFFFFFF0u); }},
        {"pixel offset one byte too far", [](std::string& b) { PatchU32(b, 10, 55); }},
        {"more rows than the file holds", [](std::string& b) { PatchU32(b, 22, 1000); }},
        {"absurd width and height",
         [](std::string& b) {
             PatchU32(b, 18, 0x7FFFFFFF);
             PatchU32(b, 22, 0x7FFFFFFF);
         }},
        {"absurd width at 32 bits",
         [](std::string& b) {
             PatchU32(b, 18, 0x7FFFFFFF);
             PatchU16(b, 28, 32);
         }},
        {"32 bits claimed for 24-bit rows", [](std::string& b) { PatchU16(b, 28, 32); }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("bad.bmp");
        // Removes the file of the previous case, so the case without a spoil function finds no
        // file.
        std::remove(path.c_str());
        if (c.spoil) {
            std::string bytes = good;
            c.spoil(bytes);
            TempDir::Write(path, bytes);
        }
        EXPECT_FALSE(ReadCapturedBitmap(path).has_value());
    }
}

TEST(CapturedBitmap, AFolderIsNotABitmap) {
    TempDir dir;
    // A path to a folder must be refused like a missing file.
    EXPECT_FALSE(ReadCapturedBitmap(dir.path()).has_value());
}

}  // namespace
}  // namespace kestrel
