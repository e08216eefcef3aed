#include "tools/recorder-sim/TestCard.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "sdk/common/WireBuffer.h"
#include "tools/recorder-sim/PixelFont.h"

namespace kestrel::recorder {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

void Fill(RgbImage& image, int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width);
    y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
}

void DrawText(RgbImage& image, int x, int y, int scale, const std::string& text, Rgb c) {
    for (char ch : text) {
        const uint8_t* rows = GlyphRows(ch);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                if ((rows[row] >> (kGlyphWidth - 1 - col)) & 1) {
                    Fill(image, x + col * scale, y + row * scale, x + (col + 1) * scale,
                         y + (row + 1) * scale, c);
                }
            }
        }
        x += (kGlyphWidth + 1) * scale;
    }
}

}  // namespace

RgbImage RenderTestCard(int width, int height, int channel, const CivilTime& t) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);

    const int bandTop = height * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        const Rgb c = kBars[((i + channel) % 8 + 8) % 8];
        Fill(image, width * i / 8, 0, width * (i + 1) / 8, bandTop, c);
    }

    char channelText[16];
    std::snprintf(channelText, sizeof channelText, "CH %02d", channel);
    char timeText[40];
    std::snprintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    // The widest line (19 characters of 6 pixel columns) fills at most 90% of the width, and the
    // two lines of 8 pixel rows fit the band.
    const int bandHeight = height - bandTop;
    int scale = std::min(width * 9 / 10 / (19 * (kGlyphWidth + 1)), bandHeight / 20);
    scale = std::max(scale, 1);
    const int lineHeight = (kGlyphHeight + 2) * scale;
    const Rgb white{255, 255, 255};
    DrawText(image, 2 * scale, bandTop + scale, scale, channelText, white);
    DrawText(image, 2 * scale, bandTop + scale + lineHeight, scale, timeText, white);
    return image;
}

std::vector<uint8_t> EncodeBmp(const RgbImage& image) {
    const uint32_t rowSize = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = rowSize * static_cast<uint32_t>(image.height);
    WireWriter out;
    out.U8('B');
    out.U8('M');
    out.U32(54 + pixelBytes);  // file size
    out.U32(0);
    out.U32(54);  // pixel array offset
    out.U32(40);  // information header size
    out.I32(image.width);
    out.I32(image.height);  // positive: bottom row first
    out.U16(1);             // planes
    out.U16(24);
    out.U32(0);  // no compression
    out.U32(pixelBytes);
    out.I32(2835);  // 72 dpi
    out.I32(2835);
    out.U32(0);
    out.U32(0);
    std::vector<uint8_t> file = out.Take();
    file.resize(54 + pixelBytes, 0);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src =
            image.rgb.data() + static_cast<size_t>(image.height - 1 - y) * image.width * 3;
        uint8_t* dst = file.data() + 54 + static_cast<size_t>(y) * rowSize;
        for (int x = 0; x < image.width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return file;
}

}  // namespace kestrel::recorder
