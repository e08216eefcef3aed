#pragma once

#include <cstdint>
#include <vector>

#include "sdk/common/RecorderProtocol.h"

namespace kestrel::recorder {

// The clip file a recorder serves for a recorded span ("KCLP", little-endian):
//
//   offset  size  field
//   0       4     magic "KCLP"
//   4       2     version, 1
//   6       2     channel, from 1
//   8       12    start: u16 year, month, day, hour, minute, second (the recorder's local time)
//   20      12    end, same form; the span is [start, end), end exclusive
//   32      4     frame count = end - start in seconds
//   36      2     frame width
//   38      2     frame height
//   40      4     reserved, 0
//   44            frame count frames, one per second of the span, each:
//                   4  magic "KFRM"
//                   4  u32 second index from start (0, 1, ...)
//                   4  u32 length n
//                   n  a baseline JPEG of the test card of that channel at that second
//
// The content depends only on the channel and the exact span, so the same request always gives
// the same file.
inline constexpr size_t kClipHeaderSize = 44;
inline constexpr size_t kClipFrameHeaderSize = 12;
inline constexpr int kClipFrameWidth = 176;
inline constexpr int kClipFrameHeight = 144;

// The clip of [start, end) on channel. REQUIRES: both times valid, end after start.
std::vector<uint8_t> BuildClip(int channel, const CivilTime& start, const CivilTime& end);

}  // namespace kestrel::recorder
