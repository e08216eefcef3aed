// Compresses a small gradient to memory with the cross-built libjpeg-turbo, checks the markers of
// the result and decodes it again.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers: keep it after them.
#include <jpeglib.h>

// Builds a 64x48 RGB gradient, compresses it at quality 90 into memory the library allocates,
// checks the first and last two bytes, decodes it again and compares every channel within a
// tolerance.
int main() {
    constexpr int width = 64;
    constexpr int height = 48;
    std::vector<unsigned char> pixels(width * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(y * width + x) * 3];
            // Red rises with x and green with y; the largest values, 63 * 4 = 252 and 47 * 5 =
            // 235, stay below 256, so the casts never wrap.
            p[0] = static_cast<unsigned char>(x * 4);
            p[1] = static_cast<unsigned char>(y * 5);
            p[2] = 128;
        }
    }

    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates out and sets size as it writes; the buffer is released with std::free
    // once decoding is done.
    jpeg_mem_dest(&compress, &out, &size);
    compress.image_width = width;
    compress.image_height = height;
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the image fields above must be set before it.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 90, TRUE);
    jpeg_start_compress(&compress, TRUE);
    while (compress.next_scanline < compress.image_height) {
        // Rows lie width * 3 bytes apart: row 10 starts at byte 1920.
        JSAMPROW row = &pixels[compress.next_scanline * width * 3];
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);

    // size < 4 keeps all four reads inside the buffer.
    if (size < 4 || out[0] != 0xFF || out[1] != 0xD8 || out[size - 2] != 0xFF ||
        out[size - 1] != 0xD9) {
        std::printf("jpeg: the output lacks the SOI / EOI markers (%lu bytes)\n", size);
        return 1;
    }

    jpeg_decompress_struct decompress{};
    // One error manager serves both objects; with jpeg_std_error's handlers a fatal library error
    // prints its message and exits the program.
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, out, size);
    jpeg_read_header(&decompress, TRUE);
    decompress.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decompress);
    // Sized from the dimensions the decoder reports, so the read loop writes inside decoded even
    // if they differ from width and height.
    std::vector<unsigned char> decoded(decompress.output_width * decompress.output_height * 3);
    while (decompress.output_scanline < decompress.output_height) {
        JSAMPROW row = &decoded[decompress.output_scanline * decompress.output_width * 3];
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    // Read before jpeg_destroy_decompress releases the decoder.
    const bool sameSize = decompress.output_width == width && decompress.output_height == height;
    jpeg_finish_decompress(&decompress);
    jpeg_destroy_decompress(&decompress);
    std::free(out);

    int worst = 0;
    for (std::size_t i = 0; sameSize && i < pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(pixels[i]) - int(decoded[i])));
    }
    // JPEG is lossy, so a channel may move by up to 16 before the check fails.
    if (!sameSize || worst > 16) {
        std::printf("jpeg: the decoded gradient differs (worst channel difference %d)\n", worst);
        return 1;
    }
    std::printf("ok libjpeg-turbo: %dx%d gradient, %lu bytes of JPEG\n", width, height, size);
    return 0;
}
