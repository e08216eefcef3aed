#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// jpeglib.h uses size_t and FILE without including their headers: keep it after them.
#include <jpeglib.h>

namespace kestrel {

// Rows to compress: `height` scanlines of `width` pixels, `components` bytes each. Scanline n
// (n = 0 is the top of the picture) starts at topRow + n * rowStride; a negative stride walks a
// bottom-up buffer upwards.
struct JpegInput {
    const std::uint8_t* topRow = nullptr;
    std::ptrdiff_t rowStride = 0;
    int width = 0;
    int height = 0;
    int components = 3;
    J_COLOR_SPACE colorSpace = JCS_RGB;
};

// One libjpeg compressor writing baseline JPEG into memory (jpeg_mem_dest, buffer allocated by
// the library). Any error the library raises (out of memory, a size it refuses) makes Compress
// return false instead of ending the process; the library's buffer is freed on every path.
// Not thread-safe; one object per thread.
class JpegCompressor {
  public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Compresses `input` with libjpeg's defaults for its colour space and `quality` (baseline
    // tables forced). True when a complete JPEG stream is in Data(); false on a library error,
    // with LastError() telling why. Each call replaces the previous result.
    bool Compress(const JpegInput& input, int quality);

    // The last complete JPEG stream; empty before the first success and after a failure.
    std::span<const std::uint8_t> Data() const;
    // The library's text for the last error; empty after a success.
    const char* LastError() const { return errors_.message; }

  private:
    // libjpeg's error manager first, so the library's pointer to it leads back here.
    struct ErrorTrap {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };

    // Replaces the standard error_exit (which ends the process): keeps the message and jumps
    // back to the setjmp of the call in progress. Only libjpeg's C frames lie in between.
    static void ExitByJump(j_common_ptr common);
    // Warnings and trace output are not printed: the agent has no console.
    static void DropMessage(j_common_ptr common) {}
    void ReleaseBuffer();

    ErrorTrap errors_{};
    jpeg_compress_struct cinfo_{};
    bool created_ = false;
    bool destinationSet_ = false;  // cinfo_.dest is a memory destination writing to buffer_
    bool complete_ = false;
    unsigned char* buffer_ = nullptr;  // malloc'ed by libjpeg; ours to free
    unsigned long bufferSize_ = 0;
};

}  // namespace kestrel
