/*
 * Builds little-endian Windows bitmap bytes from a Picture callback, lets tests overwrite header
 * fields of the result afterwards, and decodes JPEG bytes to packed RGB with libjpeg. In
 * DecodeJpeg, libjpeg errors go to JumpOut, which longjmps back to the setjmp point. That point
 * destroys the decompressor and returns a DecodedJpeg whose ok is false.
 */
#include "tests/device/TestBitmap.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// After the headers it needs (size_t, FILE).
#include <jpeglib.h>

namespace kestrel::test {

namespace {

// Least significant byte first, so 54 becomes the bytes 0x36 0x00 0x00 0x00.
void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

// manager is the first member, so the jpeg_error_mgr pointer in cinfo.err can be cast back to the
// whole DecodeTrap in JumpOut.
struct DecodeTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOut(j_common_ptr common) {
    std::longjmp(reinterpret_cast<DecodeTrap*>(common->err)->jump, 1);
}
// Discards libjpeg's messages, so rejected input prints nothing.
void Quiet(j_common_ptr) {}

}  // namespace

std::string MakeBitmap(int width, int height, int bitsPerPixel, const Picture& picture) {
    const int pixelBytes = bitsPerPixel / 8;
    // Rows round up to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, and (9 + 3) / 4 * 4
    // gives 12.
    const std::size_t rowBytes = (std::size_t(width) * pixelBytes + 3) / 4 * 4;
    std::string out;
    out += "BM";
    // 54 is the 14-byte file header plus the 40-byte info header. This field is the whole file
    // size.
    PutU32(out, static_cast<std::uint32_t>(54 + rowBytes * height));
    PutU32(out, 0);
    PutU32(out, 54);
    PutU32(out, 40);
    PutU32(out, static_cast<std::uint32_t>(width));
    // A positive height marks the rows as stored bottom-up.
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU16(out, 1);
    PutU16(out, static_cast<std::uint16_t>(bitsPerPixel));
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(rowBytes * height));
    PutU32(out, 2835);
    PutU32(out, 2835);
    PutU32(out, 0);
    PutU32(out, 0);
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;  // stored bottom row first
        std::size_t written = 0;
        for (int x = 0; x < width; ++x) {
            const Rgb c = picture(x, y);
            out.push_back(static_cast<char>(c.blue));
            out.push_back(static_cast<char>(c.green));
            out.push_back(static_cast<char>(c.red));
            if (pixelBytes == 4) out.push_back(static_cast<char>(0xAA));
            written += pixelBytes;
        }
        // written is width * pixelBytes here, so this appends exactly the row's padding.
        out.append(rowBytes - written, static_cast<char>(0xEE));
    }
    return out;
}

// No bounds check: offset + 4 must not pass the end of bitmap.
void PatchU32(std::string& bitmap, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bitmap[offset + i] = static_cast<char>(value >> (8 * i));
}

void PatchU16(std::string& bitmap, std::size_t offset, std::uint16_t value) {
    bitmap[offset] = static_cast<char>(value);
    bitmap[offset + 1] = static_cast<char>(value >> 8);
}

Rgb DecodedJpeg::At(int x, int y) const {
    // Row-major with 3 bytes a pixel: at width 320, (1, 2) starts at (2 * 320 + 1) * 3 = 1923.
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

DecodedJpeg DecodeJpeg(const std::string& jpeg) {
    DecodedJpeg result;
    jpeg_decompress_struct cinfo{};
    DecodeTrap trap{};
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = &JumpOut;
    trap.manager.output_message = &Quiet;
    // Any libjpeg call below that fails lands here with a nonzero value. The half-filled result is
    // dropped.
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return DecodedJpeg{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must be set after the header is read and before the decompression starts, so that libjpeg
    // converts the output to three channels.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    result.width = static_cast<int>(cinfo.output_width);
    result.height = static_cast<int>(cinfo.output_height);
    // This is the file's component count, not the output's, so a greyscale JPEG reports 1 even
    // though rgb holds 3 bytes a pixel.
    result.components = cinfo.num_components;
    result.rgb.resize(std::size_t(result.width) * result.height * 3);
    // Each call writes one scanline straight into its row of rgb, at output_scanline * width * 3.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.rgb.data() + std::size_t(cinfo.output_scanline) * result.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // ok is only set once the whole image has been read.
    result.ok = true;
    return result;
}

}  // namespace kestrel::test
