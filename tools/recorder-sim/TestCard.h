#pragma once

#include <cstdint>
#include <vector>

#include "sdk/common/RecorderProtocol.h"

namespace kestrel::recorder {

// A picture as packed rows of red, green, blue bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The recorder's test card: eight colour bars whose order turns with the channel, and a black
// band with "CH nn" and the recorder time "YYYY-MM-DD hh:mm:ss" in white. So a capture shows at
// a glance which channel it came from and that it is live. REQUIRES: width, height > 0.
RgbImage RenderTestCard(int width, int height, int channel, const CivilTime& time);

// A complete 24-bit bottom-up BMP file of the image (rows padded to 4 bytes).
std::vector<uint8_t> EncodeBmp(const RgbImage& image);

// The test card as a complete BMP file, byte for byte EncodeBmp(RenderTestCard(...)), drawn
// straight into *file in one pass. *file is resized to the file's length and every byte of it is
// written, so a caller that keeps the buffer between captures reuses its memory.
void RenderTestCardBmp(int width, int height, int channel, const CivilTime& time,
                       std::vector<uint8_t>* file);

}  // namespace kestrel::recorder
