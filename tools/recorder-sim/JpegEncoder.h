#pragma once

#include <cstdint>
#include <vector>

#include "tools/recorder-sim/TestCard.h"

namespace kestrel::recorder {

// libjpeg compressor writing to memory; one object may encode many pictures. Not thread-safe.
class JpegEncoder {
  public:
    explicit JpegEncoder(int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // A baseline JPEG of the image; empty when the library fails.
    std::vector<uint8_t> Encode(const RgbImage& image);

  private:
    struct State;
    State* state_;
    int quality_;
};

}  // namespace kestrel::recorder
