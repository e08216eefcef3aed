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

}  // namespace

int BmpToJpeg(const std::string& outputPath, std::span<const std::uint8_t> rgb, int width,
              int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel < 3) return -1;
    std::size_t rowBytes = 0;
    std::size_t totalBytes = 0;
    if (__builtin_mul_overflow(std::size_t(width), std::size_t(bytesPerPixel), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, std::size_t(height), &totalBytes) ||
        totalBytes > rgb.size() || rowBytes > std::size_t(PTRDIFF_MAX / height)) {
        return -1;
    }

    JpegInput input;
    input.topRow = rgb.data() + (std::size_t(height) - 1) * rowBytes;
    input.rowStride = -static_cast<std::ptrdiff_t>(rowBytes);
    input.width = width;
    input.height = height;
    input.components = 3;
    input.colorSpace = JCS_RGB;

    JpegCompressor compressor;
    if (!compressor.Compress(input, kCaptureJpegQuality)) return -1;
    const std::span<const std::uint8_t> jpeg = compressor.Data();
    if (jpeg.empty()) return -1;
    return WriteWholeFile(outputPath, jpeg) ? 0 : -1;
}

}  // namespace kestrel
