#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "agent/device/CapturedBitmap.h"
#include "agent/device/JpegCompressor.h"
#include "agent/device/JpegConversion.h"
#include "tests/device/TestBitmap.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::DecodedJpeg;
using test::DecodeJpeg;
using test::MakeBitmap;
using test::Picture;
using test::Rgb;
using test::TempDir;

// The capture's path through this unit: read, convert in place, compress to `jpegPath`.
int Convert(const std::string& bitmapPath, const std::string& jpegPath) {
    std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(bitmapPath);
    if (!bitmap) return -2;
    PixelsToRgb(*bitmap);
    return BmpToJpeg(jpegPath, {bitmap->pixels.get(), bitmap->size}, bitmap->width, bitmap->height,
                     3);
}

// Bitmap bytes -> decoded JPEG, through files as in a capture.
DecodedJpeg ConvertAndDecode(const TempDir& dir, const std::string& bitmap) {
    TempDir::Write(dir.File("in.bmp"), bitmap);
    EXPECT_EQ(Convert(dir.File("in.bmp"), dir.File("out.jpg")), 0);
    return DecodeJpeg(TempDir::Read(dir.File("out.jpg")));
}

// Quality 60 moves colours a little; these tell red from blue and light from dark.
bool Near(Rgb got, Rgb want, int tolerance = 24) {
    return std::abs(got.red - want.red) <= tolerance &&
           std::abs(got.green - want.green) <= tolerance &&
           std::abs(got.blue - want.blue) <= tolerance;
}

std::string Describe(Rgb c) {
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue) + ")";
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

TEST(JpegConversion, PureRedStaysRedAtBothDepths) {
    TempDir dir;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        DecodedJpeg jpeg =
            ConvertAndDecode(dir, MakeBitmap(48, 32, bits, [](int, int) { return kRed; }));
        ASSERT_TRUE(jpeg.ok);
        EXPECT_EQ(jpeg.width, 48);
        EXPECT_EQ(jpeg.height, 32);
        EXPECT_EQ(jpeg.components, 3);
        for (Rgb c : {jpeg.At(0, 0), jpeg.At(24, 16), jpeg.At(47, 31)}) {
            EXPECT_TRUE(Near(c, kRed)) << Describe(c);
        }
    }
}

TEST(JpegConversion, PictureStaysUpright) {
    TempDir dir;
    // Green top half, blue bottom half as seen; the file stores the blue rows first.
    DecodedJpeg jpeg = ConvertAndDecode(
        dir, MakeBitmap(64, 64, 24, [](int, int y) { return y < 32 ? kGreen : kBlue; }));
    ASSERT_TRUE(jpeg.ok);
    EXPECT_TRUE(Near(jpeg.At(10, 0), kGreen)) << Describe(jpeg.At(10, 0));
    EXPECT_TRUE(Near(jpeg.At(10, 20), kGreen)) << Describe(jpeg.At(10, 20));
    EXPECT_TRUE(Near(jpeg.At(10, 44), kBlue)) << Describe(jpeg.At(10, 44));
    EXPECT_TRUE(Near(jpeg.At(10, 63), kBlue)) << Describe(jpeg.At(10, 63));
}

TEST(JpegConversion, ThirtyTwoBitBitmapGivesTheSameJpegAsItsTwentyFourBitTwin) {
    TempDir dir;
    const Picture picture = [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                   static_cast<std::uint8_t>((x ^ y) * 2)};
    };
    std::string jpegs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string bitmap = dir.File("twin.bmp");
        TempDir::Write(bitmap, MakeBitmap(75, 41, i == 0 ? 24 : 32, picture));
        ASSERT_EQ(Convert(bitmap, dir.File("twin.jpg")), 0);
        jpegs[i] = TempDir::Read(dir.File("twin.jpg"));
    }
    ASSERT_FALSE(jpegs[0].empty());
    EXPECT_EQ(jpegs[0], jpegs[1]);
}

// 1366 * 3 = 4098 bytes a row, stored as 4100: padding read as pixels would shift every row by
// two more bytes and bend the stripe into a slope with coloured fringes.
TEST(JpegConversion, PaddedRowsGiveAStraightStripe) {
    TempDir dir;
    constexpr int kWidth = 1366;
    constexpr int kHeight = 96;
    constexpr int kStripeLeft = 680;
    constexpr int kStripeRight = 696;
    DecodedJpeg jpeg =
        ConvertAndDecode(dir, MakeBitmap(kWidth, kHeight, 24, [](int x, int) {
                             return x >= kStripeLeft && x < kStripeRight ? kBlack : kWhite;
                         }));
    ASSERT_TRUE(jpeg.ok);
    ASSERT_EQ(jpeg.width, kWidth);
    ASSERT_EQ(jpeg.height, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x : {0, kStripeLeft - 8, kStripeRight + 8, kWidth - 1}) {
            ASSERT_TRUE(Near(jpeg.At(x, y), kWhite)) << x << "," << y << Describe(jpeg.At(x, y));
        }
        for (int x = kStripeLeft + 2; x < kStripeRight - 2; ++x) {
            ASSERT_TRUE(Near(jpeg.At(x, y), kBlack)) << x << "," << y << Describe(jpeg.At(x, y));
        }
    }
}

TEST(JpegConversion, DestinationEndingInBmpHoldsJpeg) {
    TempDir dir;
    TempDir::Write(dir.File("in.bmp"), MakeBitmap(16, 16, 24, [](int, int) { return kBlue; }));
    ASSERT_EQ(Convert(dir.File("in.bmp"), dir.File("capture.bmp")), 0);
    const std::string bytes = TempDir::Read(dir.File("capture.bmp"));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 1]), 0xD9);
    EXPECT_TRUE(DecodeJpeg(bytes).ok);
}

TEST(JpegConversion, ReplacesAnEarlierFile) {
    TempDir dir;
    const std::string out = dir.File("out.jpg");
    TempDir::Write(out, std::string(100000, 'x'));  // longer than the JPEG: must be truncated
    const std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
    ASSERT_EQ(BmpToJpeg(out, rgb, 8, 8, 3), 0);
    EXPECT_TRUE(DecodeJpeg(TempDir::Read(out)).ok);
    EXPECT_LT(TempDir::Read(out).size(), 100000u);
}

TEST(JpegConversion, UncreatablePathFails) {
    TempDir dir;
    const std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
    EXPECT_EQ(BmpToJpeg(dir.File("no-such-folder/out.jpg"), rgb, 8, 8, 3), -1);
    EXPECT_FALSE(TempDir::Exists(dir.File("no-such-folder")));
    EXPECT_EQ(BmpToJpeg(dir.path(), rgb, 8, 8, 3), -1);  // a folder
}

TEST(JpegConversion, UnwritableEarlierFileIsLeftAsItWas) {
    TempDir dir;
    const std::string out = dir.File("locked.jpg");
    TempDir::Write(out, "earlier picture");
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    if (std::ofstream(out, std::ios::app)) {  // tried, not asked: Wine as root ignores modes too
        GTEST_SKIP() << "running with rights that ignore modes";
    }
    const std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
    EXPECT_EQ(BmpToJpeg(out, rgb, 8, 8, 3), -1);
    EXPECT_EQ(TempDir::Read(out), "earlier picture");
}

// A libjpeg error comes back as -1 (the process goes on), and since the path is opened only
// once the JPEG is complete, the earlier file there is untouched.
TEST(JpegConversion, CompressorErrorFailsAndKeepsEarlierFile) {
    TempDir dir;
    const std::string out = dir.File("out.jpg");
    TempDir::Write(out, "earlier picture");
    constexpr int kTooWide = 70000;  // beyond libjpeg's 65500-pixel limit
    const std::vector<std::uint8_t> rgb(std::size_t(kTooWide) * 2 * 3, 200);
    EXPECT_EQ(BmpToJpeg(out, rgb, kTooWide, 2, 3), -1);
    EXPECT_EQ(TempDir::Read(out), "earlier picture");
}

TEST(JpegConversion, InvalidArgumentsFail) {
    TempDir dir;
    const std::string out = dir.File("out.jpg");
    const std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
    struct Case {
        const char* name;
        std::size_t size;
        int width, height, bytesPerPixel;
    };
    const Case cases[] = {
        {"buffer one byte short", rgb.size() - 1, 8, 8, 3},
        {"width 0", rgb.size(), 0, 8, 3},
        {"negative height", rgb.size(), 8, -8, 3},
        {"two bytes a pixel", rgb.size(), 8, 8, 2},
        {"four bytes a pixel beyond the buffer", rgb.size(), 8, 8, 4},
        {"no buffer", 0, 8, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BmpToJpeg(out, {c.size == 0 ? nullptr : rgb.data(), c.size}, c.width, c.height,
                            c.bytesPerPixel),
                  -1);
        EXPECT_FALSE(TempDir::Exists(out));
    }
}

// The compressor always takes width * 3 packed bytes a row; bytesPerPixel only sets how far
// apart the rows lie, so bytes beyond the first width * 3 of a row are never part of the picture.
TEST(JpegConversion, BytesPerPixelSetsOnlyTheRowLength) {
    TempDir dir;
    constexpr int kWidth = 16;
    constexpr int kHeight = 16;
    std::vector<std::uint8_t> wide(kWidth * kHeight * 4, 0x55);
    std::vector<std::uint8_t> packed(kWidth * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight * 3; ++i) {
        packed[i] = static_cast<std::uint8_t>(i * 7);
        const int row = i / (kWidth * 3);
        wide[row * kWidth * 4 + i % (kWidth * 3)] = packed[i];
    }
    ASSERT_EQ(BmpToJpeg(dir.File("wide.jpg"), wide, kWidth, kHeight, 4), 0);
    ASSERT_EQ(BmpToJpeg(dir.File("packed.jpg"), packed, kWidth, kHeight, 3), 0);
    EXPECT_TRUE(TempDir::Read(dir.File("wide.jpg")) == TempDir::Read(dir.File("packed.jpg")));
}

// The shortcut hands blue-green-red pixels to the compressor as they are; it must give the same
// bytes as converting them first, for both depths and with row padding removed.
TEST(JpegConversion, CapturedBitmapShortcutGivesTheSameBytes) {
    TempDir dir;
    const Picture picture = [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 3),
                   static_cast<std::uint8_t>(x ^ (y * 7))};
    };
    for (int bits : {24, 32}) {
        for (int width : {1, 37, 1366}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            const std::string bitmapPath = dir.File("in.bmp");
            TempDir::Write(bitmapPath, MakeBitmap(width, 23, bits, picture));
            std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(bitmapPath);
            ASSERT_TRUE(bitmap.has_value());
            ASSERT_EQ(CapturedBitmapToJpeg(dir.File("direct.jpg"), *bitmap), 0);
            PixelsToRgb(*bitmap);
            ASSERT_EQ(BmpToJpeg(dir.File("converted.jpg"), {bitmap->pixels.get(), bitmap->size},
                                bitmap->width, bitmap->height, 3),
                      0);
            // A converted bitmap goes through the shortcut as RGB.
            ASSERT_EQ(CapturedBitmapToJpeg(dir.File("after.jpg"), *bitmap), 0);
            const std::string converted = TempDir::Read(dir.File("converted.jpg"));
            EXPECT_TRUE(TempDir::Read(dir.File("direct.jpg")) == converted);
            EXPECT_TRUE(TempDir::Read(dir.File("after.jpg")) == converted);
        }
    }
    EXPECT_EQ(CapturedBitmapToJpeg(dir.File("empty.jpg"), CapturedBitmap{}), -1);
    EXPECT_FALSE(TempDir::Exists(dir.File("empty.jpg")));
}

// One compressor used again after a failure gives the same bytes as a fresh one.
TEST(JpegCompressor, RecoversAfterAnError) {
    std::vector<std::uint8_t> rgb(70000 * 3, 90);
    JpegInput input{rgb.data(), 70000 * 3, 70000, 1, 3, JCS_RGB};
    JpegCompressor reused;
    EXPECT_FALSE(reused.Compress(input, 60));
    EXPECT_NE(std::string(reused.LastError()), "");
    EXPECT_TRUE(reused.Data().empty());

    input.width = 100;
    input.rowStride = 300;
    ASSERT_TRUE(reused.Compress(input, 60));
    EXPECT_STREQ(reused.LastError(), "");
    JpegCompressor fresh;
    ASSERT_TRUE(fresh.Compress(input, 60));
    const auto a = reused.Data();
    const auto b = fresh.Data();
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()),
              std::vector<std::uint8_t>(b.begin(), b.end()));
}

}  // namespace
}  // namespace kestrel
