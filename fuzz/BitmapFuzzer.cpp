// Any file a vendor library may leave as the captured bitmap: read, turned into RGB and
// compressed into a JPEG as a capture does.
#include <cstdlib>
#include <span>

#include "agent/device/CapturedBitmap.h"
#include "agent/device/JpegConversion.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    static const std::string bitmapPath = fuzz::ScratchFolder() + "capture.bmp";
    static const std::string jpegPath = fuzz::ScratchFolder() + "capture.jpg";
    fuzz::WriteWhole(bitmapPath, fuzz::AsText(data, size));

    std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(bitmapPath);
    if (!bitmap) return 0;
    const size_t pixels = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height);
    if (bitmap->size != pixels * static_cast<size_t>(bitmap->bitsPerPixel / 8) ||
        bitmap->size > size) {
        std::abort();  // the block must be exactly the rows the file held
    }
    PixelsToRgb(*bitmap);
    if (bitmap->size != pixels * 3) std::abort();
    // Large pictures only cost time in the compressor; their reading is what is under test.
    if (pixels <= 4096) CapturedBitmapToJpeg(jpegPath, *bitmap);
    return 0;
}
