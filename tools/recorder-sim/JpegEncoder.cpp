/*
 * Compresses RGB images to baseline JPEG in memory with libjpeg, keeping one compressor alive
 * across calls. The constructor sends libjpeg's fatal errors to a longjmp that returns into the
 * setjmp of the running Encode. That branch aborts the compression, frees the partial output and
 * returns an empty vector. Each Encode sets the size, colour space and quality, writes rows top to
 * bottom, and copies the buffer libjpeg allocated into a vector.
 */
#include "tools/recorder-sim/JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

namespace kestrel::recorder {

struct JpegEncoder::State {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed;
};

namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
void OnJpegError(j_common_ptr cinfo) {
    // client_data points at State::failed, so control lands in the setjmp that the current Encode
    // armed.
    std::longjmp(*static_cast<std::jmp_buf*>(cinfo->client_data), 1);
}

}  // namespace

JpegEncoder::JpegEncoder(int quality) : state_(new State), quality_(quality) {
    state_->cinfo.err = jpeg_std_error(&state_->errors);
    state_->errors.error_exit = OnJpegError;
    state_->cinfo.client_data = &state_->failed;
    jpeg_create_compress(&state_->cinfo);
}

JpegEncoder::~JpegEncoder() {
    jpeg_destroy_compress(&state_->cinfo);
    delete state_;
}

std::vector<uint8_t> JpegEncoder::Encode(const RgbImage& image) {
    // Plain locals only between setjmp and longjmp: nothing with a destructor may be skipped.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct& cinfo = state_->cinfo;
    // Armed before any library call, so a failure in any step that follows comes back here.
    if (setjmp(state_->failed) != 0) {
        jpeg_abort_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality_, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            image.rgb.data() + static_cast<size_t>(cinfo.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_mem_dest allocated the buffer with malloc, so it is copied out and released with free.
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

}  // namespace kestrel::recorder
