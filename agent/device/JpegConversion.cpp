#include "agent/device/JpegConversion.h"

#include <cstdio>
#include <memory>

#include "agent/device/JpegCompressor.h"

namespace kestrel {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes `data` in one fwrite; false when the file does not open or the data does not all reach
// it (short write, or an error reported when the file is closed).
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    return std::fclose(file.release()) == 0 && written;
}

// Compresses `height` rows stored bottom row first, width * bytesPerPixel bytes apart, each
// starting with `width` pixels of `components` bytes in `colorSpace`, and writes the JPEG to
// `outputPath`. 0 or -1 as BmpToJpeg.
int CompressBottomUpToFile(const std::string& outputPath, std::span<const std::uint8_t> pixels,
                           int width, int height, int bytesPerPixel, int components,
                           J_COLOR_SPACE colorSpace) {
    if (width <= 0 || height <= 0 || bytesPerPixel < components) return -1;
    std::size_t rowBytes = 0;
    std::size_t totalBytes = 0;
    if (__builtin_mul_overflow(std::size_t(width), std::size_t(bytesPerPixel), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, std::size_t(height), &totalBytes) ||
        totalBytes > pixels.size() || rowBytes > std::size_t(PTRDIFF_MAX / height)) {
        return -1;
    }

    JpegInput input;
    input.topRow = pixels.data() + (std::size_t(height) - 1) * rowBytes;
    input.rowStride = -static_cast<std::ptrdiff_t>(rowBytes);
    input.width = width;
    input.height = height;
    input.components = components;
    input.colorSpace = colorSpace;

    JpegCompressor compressor;
    if (!compressor.Compress(input, kCaptureJpegQuality)) return -1;
    const std::span<const std::uint8_t> jpeg = compressor.Data();
    if (jpeg.empty()) return -1;
    return WriteWholeFile(outputPath, jpeg) ? 0 : -1;
}

}  // namespace

int BmpToJpeg(const std::string& outputPath, std::span<const std::uint8_t> rgb, int width,
              int height, int bytesPerPixel) {
    return CompressBottomUpToFile(outputPath, rgb, width, height, bytesPerPixel, 3, JCS_RGB);
}

int CapturedBitmapToJpeg(const std::string& outputPath, const CapturedBitmap& bitmap) {
    const std::span<const std::uint8_t> pixels(bitmap.pixels.get(),
                                               bitmap.pixels ? bitmap.size : 0);
    if (bitmap.rgb) {
        return CompressBottomUpToFile(outputPath, pixels, bitmap.width, bitmap.height, 3, 3,
                                      JCS_RGB);
    }
    switch (bitmap.bitsPerPixel) {
        case 24:
            return CompressBottomUpToFile(outputPath, pixels, bitmap.width, bitmap.height, 3, 3,
                                          JCS_EXT_BGR);
        case 32:
            return CompressBottomUpToFile(outputPath, pixels, bitmap.width, bitmap.height, 4, 4,
                                          JCS_EXT_BGRX);
        default:
            return -1;
    }
}

}  // namespace kestrel
