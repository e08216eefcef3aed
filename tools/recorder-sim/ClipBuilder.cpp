/*
 * Builds a whole clip in memory. A "KCLP" header carries version 1, the channel, start and end,
 * the frame count, the frame size and a zero field. One JPEG test card follows per second from
 * start, each behind "KFRM", its index and its length.
 */
#include "tools/recorder-sim/ClipBuilder.h"

#include "sdk/common/CivilTime.h"
#include "sdk/common/WireBuffer.h"
#include "tools/recorder-sim/JpegEncoder.h"
#include "tools/recorder-sim/TestCard.h"

namespace kestrel::recorder {
namespace {

void WriteTime(WireWriter& out, const CivilTime& t) {
    // Six 16-bit fields, year to second.
    for (int32_t v : {t.year, t.month, t.day, t.hour, t.minute, t.second}) {
        out.U16(static_cast<uint16_t>(v));
    }
}

}  // namespace

std::vector<uint8_t> BuildClip(int channel, const CivilTime& start, const CivilTime& end) {
    const int64_t first = ToEpochSeconds(start);
    // One frame per second: 10:00:00 to 10:00:05 gives 5 frames, stamped 10:00:00 through
    // 10:00:04.
    const uint32_t frames = static_cast<uint32_t>(ToEpochSeconds(end) - first);
    WireWriter out;
    out.Bytes("KCLP", 4);
    out.U16(1);
    out.U16(static_cast<uint16_t>(channel));
    WriteTime(out, start);
    WriteTime(out, end);
    out.U32(frames);
    out.U16(kClipFrameWidth);
    out.U16(kClipFrameHeight);
    out.U32(0);
    JpegEncoder encoder(75);
    for (uint32_t i = 0; i < frames; ++i) {
        const RgbImage card =
            RenderTestCard(kClipFrameWidth, kClipFrameHeight, channel, FromEpochSeconds(first + i));
        const std::vector<uint8_t> jpeg = encoder.Encode(card);
        out.Bytes("KFRM", 4);
        out.U32(i);
        out.U32(static_cast<uint32_t>(jpeg.size()));
        out.Bytes(jpeg.data(), jpeg.size());
    }
    return out.Take();
}

}  // namespace kestrel::recorder
