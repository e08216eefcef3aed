/*
 * Helpers shared by the recorder-sim tests. OptionsFor builds the simulator options those tests
 * start from, and ReadBmp and ReadClip parse a written file back into a BmpInfo or a ClipInfo.
 * Each reader returns its struct with valid still false as soon as a check fails, so a test only
 * has to look at one flag. When a file is missing or cut short, the result is an invalid struct,
 * not an exception.
 */
#include "tests/sdk/SimulatorHarness.h"

#include <fstream>
#include <iterator>

#include "sdk/common/WireBuffer.h"

namespace kestrel::test {

// The serial "SIMSERIAL-<family>" is the identity the tests expect, and 352 x 288 is the picture
// size they check.
recorder::SimulatorOptions OptionsFor(int family) {
    recorder::SimulatorOptions o;
    o.family = family;
    o.serial = "SIMSERIAL-" + std::to_string(family);
    o.width = 352;
    o.height = 288;
    o.rateBytesPerSecond = 0;
    return o;
}

namespace {

// A missing file gives an empty vector, which both readers then reject.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

BmpInfo ReadBmp(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    BmpInfo info;
    // 54 bytes is the BMP file header plus info header, the least a valid file can have.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return info;
    // Reads the 52 header bytes after "BM"; fields the check does not need are skipped.
    recorder::WireReader r(bytes.data() + 2, 52);
    const uint32_t fileSize = r.U32();
    r.U32();
    const uint32_t offset = r.U32();
    r.U32();
    info.width = r.I32();
    info.height = r.I32();
    r.U16();
    info.bitsPerPixel = r.U16();
    // Rows are padded to a multiple of 4 bytes: width 353 at 24 bits gives 1059 bytes, padded to
    // 1060.
    const uint64_t rowSize =
        (static_cast<uint64_t>(info.width) * info.bitsPerPixel / 8 + 3) & ~3ull;
    // Valid only if the header reads fully, the stored size equals the file size, the pixels start
    // at 54, and the file size matches 54 plus the padded rows times the height.
    info.valid = r.ok() && fileSize == bytes.size() && offset == 54 && info.width > 0 &&
                 info.height > 0 && bytes.size() == 54 + rowSize * info.height;
    return info;
}

ClipInfo ReadClip(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    ClipInfo clip;
    // 44 bytes is the fixed header: magic 4, version 2, channel 2, two times of 12, frame count 4,
    // and 8 bytes skipped below.
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "KCLP") return clip;
    recorder::WireReader r(bytes.data() + 4, bytes.size() - 4);
    if (r.U16() != 1) return clip;
    clip.channel = r.U16();
    auto time = [&r] {
        recorder::CivilTime t;
        t.year = r.U16();
        t.month = r.U16();
        t.day = r.U16();
        t.hour = r.U16();
        t.minute = r.U16();
        t.second = r.U16();
        return t;
    };
    clip.start = time();
    clip.end = time();
    clip.frames = r.U32();
    r.U16();
    r.U16();
    r.U32();
    // Stops early once the reader runs out of bytes, so a false count cannot read past the file.
    for (uint32_t i = 0; i < clip.frames && r.ok(); ++i) {
        const uint32_t magic = r.U32();
        clip.frameIndexes.push_back(r.U32());
        const uint32_t length = r.U32();
        // A frame with the wrong magic ends parsing with valid still false.
        if (magic != 0x4D52464B /* "KFRM" */) return clip;
        std::vector<uint8_t> jpeg;
        for (uint32_t k = 0; k < length && r.ok(); ++k) jpeg.push_back(r.U8());
        // A frame counts as JPEG only if it starts with FF D8 and ends with FF D9. Any other frame
        // clears framesAreJpeg without invalidating the clip.
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 ||
            jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) {
            clip.framesAreJpeg = false;
        }
    }
    // Valid only if every announced frame was read and no bytes remain after the last one.
    clip.valid = r.AtEnd() && clip.frameIndexes.size() == clip.frames;
    return clip;
}

}  // namespace kestrel::test
