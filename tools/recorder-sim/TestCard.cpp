#include "tools/recorder-sim/TestCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Draws text with fill(x0, y0, x1, y1) for each lit glyph cell, so both layouts share one
// glyph walk.
template <typename FillRect>
void DrawText(int x, int y, int scale, const std::string& text, FillRect fill) {
    for (char ch : text) {
        const uint8_t* rows = GlyphRows(ch);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                if ((rows[row] >> (kGlyphWidth - 1 - col)) & 1) {
                    fill(x + col * scale, y + row * scale, x + (col + 1) * scale,
                         y + (row + 1) * scale);
                }
            }
        }
        x += (kGlyphWidth + 1) * scale;
    }
}

// Where the card puts its parts for one picture size.
struct CardLayout {
    int bandTop = 0;  // first row of the black band; the bars fill the rows above
    int scale = 1;    // glyph cell size in pixels
    int lineHeight = 0;
    char channelText[16] = {};
    char timeText[40] = {};
};

CardLayout LayOut(int width, int height, int channel, const CivilTime& t) {
    CardLayout layout;
    layout.bandTop = height * 2 / 3;
    std::snprintf(layout.channelText, sizeof layout.channelText, "CH %02d", channel);
    std::snprintf(layout.timeText, sizeof layout.timeText, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second);
    // The widest line (19 characters of 6 pixel columns) fills at most 90% of the width, and the
    // two lines of 8 pixel rows fit the band.
    const int bandHeight = height - layout.bandTop;
    int scale = std::min(width * 9 / 10 / (19 * (kGlyphWidth + 1)), bandHeight / 20);
    layout.scale = std::max(scale, 1);
    layout.lineHeight = (kGlyphHeight + 2) * layout.scale;
    return layout;
}

template <typename FillRect>
void DrawLines(const CardLayout& layout, FillRect fill) {
    const int s = layout.scale;
    DrawText(2 * s, layout.bandTop + s, s, layout.channelText, fill);
    DrawText(2 * s, layout.bandTop + s + layout.lineHeight, s, layout.timeText, fill);
}

Rgb BarColour(int bar, int channel) {
    return kBars[((bar + channel) % 8 + 8) % 8];
}

constexpr Rgb kWhite{255, 255, 255};
constexpr uint32_t kBmpHeaderSize = 54;

uint32_t BmpRowSize(int width) {
    return (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
}

void WriteBmpHeader(int width, int height, uint8_t* out) {
    const uint32_t pixelBytes = BmpRowSize(width) * static_cast<uint32_t>(height);
    WireWriter header;
    header.U8('B');
    header.U8('M');
    header.U32(kBmpHeaderSize + pixelBytes);  // file size
    header.U32(0);
    header.U32(kBmpHeaderSize);  // pixel array offset
    header.U32(40);              // information header size
    header.I32(width);
    header.I32(height);  // positive: bottom row first
    header.U16(1);       // planes
    header.U16(24);
    header.U32(0);  // no compression
    header.U32(pixelBytes);
    header.I32(2835);  // 72 dpi
    header.I32(2835);
    header.U32(0);
    header.U32(0);
    std::memcpy(out, header.bytes().data(), kBmpHeaderSize);
}

}  // namespace

RgbImage RenderTestCard(int width, int height, int channel, const CivilTime& t) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);

    const CardLayout layout = LayOut(width, height, channel, t);
    for (int i = 0; i < 8; ++i) {
        Fill(image, width * i / 8, 0, width * (i + 1) / 8, layout.bandTop, BarColour(i, channel));
    }
    DrawLines(layout, [&](int x0, int y0, int x1, int y1) { Fill(image, x0, y0, x1, y1, kWhite); });
    return image;
}

void RenderTestCardBmp(int width, int height, int channel, const CivilTime& t,
                       std::vector<uint8_t>* file) {
    const CardLayout layout = LayOut(width, height, channel, t);
    const size_t rowSize = BmpRowSize(width);
    // Every byte below is written, so a buffer reused at the same size is never cleared first.
    file->resize(kBmpHeaderSize + rowSize * static_cast<size_t>(height));
    uint8_t* const pixels = file->data() + kBmpHeaderSize;
    WriteBmpHeader(width, height, file->data());
    // Picture row y is file row height - 1 - y: the band comes first in the file.
    const int bandTop = std::clamp(layout.bandTop, 0, height);
    const int bandRows = height - bandTop;
    std::memset(pixels, 0, rowSize * static_cast<size_t>(bandRows));
    DrawLines(layout, [&](int x0, int y0, int x1, int y1) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        if (x0 >= x1) return;
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = pixels + static_cast<size_t>(height - 1 - y) * rowSize +
                         static_cast<size_t>(x0) * 3;
            std::memset(p, 255, static_cast<size_t>(x1 - x0) * 3);  // white in any byte order
        }
    });
    if (bandTop == 0) return;
    // Every bar row is the same: build the first one, copy it to the others.
    uint8_t* const first = pixels + static_cast<size_t>(bandRows) * rowSize;
    for (int i = 0; i < 8; ++i) {
        const Rgb c = BarColour(i, channel);
        uint8_t* p = first + static_cast<size_t>(width * i / 8) * 3;
        for (int x = width * i / 8; x < width * (i + 1) / 8; ++x, p += 3) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
    std::memset(first + static_cast<size_t>(width) * 3, 0,
                rowSize - static_cast<size_t>(width) * 3);
    for (int row = 1; row < bandTop; ++row) {
        std::memcpy(first + static_cast<size_t>(row) * rowSize, first, rowSize);
    }
}

std::vector<uint8_t> EncodeBmp(const RgbImage& image) {
    const uint32_t rowSize = BmpRowSize(image.width);
    const uint32_t pixelBytes = rowSize * static_cast<uint32_t>(image.height);
    std::vector<uint8_t> file(kBmpHeaderSize + pixelBytes, 0);
    WriteBmpHeader(image.width, image.height, file.data());
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src =
            image.rgb.data() + static_cast<size_t>(image.height - 1 - y) * image.width * 3;
        uint8_t* dst = file.data() + kBmpHeaderSize + static_cast<size_t>(y) * rowSize;
        for (int x = 0; x < image.width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return file;
}

}  // namespace kestrel::recorder
