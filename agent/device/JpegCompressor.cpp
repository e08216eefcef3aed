#include "agent/device/JpegCompressor.h"

#include <cstdlib>
#include <type_traits>

namespace kestrel {

void JpegCompressor::ExitByJump(j_common_ptr common) {
    // The manager is the first member of a standard-layout ErrorTrap.
    static_assert(std::is_standard_layout_v<ErrorTrap>);
    auto* trap = reinterpret_cast<ErrorTrap*>(common->err);
    trap->manager.format_message(common, trap->message);
    std::longjmp(trap->jump, 1);
}

JpegCompressor::JpegCompressor() {
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = &ExitByJump;
    errors_.manager.output_message = &DropMessage;
    // jpeg_create_compress fails only when its memory manager cannot be allocated; Compress
    // then reports the message kept here.
    if (setjmp(errors_.jump) == 0) {
        jpeg_create_compress(&cinfo_);
        created_ = true;
    }
}

JpegCompressor::~JpegCompressor() {
    // Safe on a compressor that was never created: the structure starts zeroed.
    jpeg_destroy_compress(&cinfo_);
    ReleaseBuffer();
}

void JpegCompressor::ReleaseBuffer() {
    std::free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    complete_ = false;
}

bool JpegCompressor::Compress(const JpegInput& input, int quality) {
    ReleaseBuffer();
    destinationSet_ = false;
    if (!created_) return false;
    errors_.message[0] = '\0';
    if (input.topRow == nullptr || input.width <= 0 || input.height <= 0 || input.components <= 0) {
        jpeg_abort_compress(&cinfo_);
        std::snprintf(errors_.message, sizeof errors_.message, "empty or invalid input image");
        return false;
    }

    // Nothing with a destructor lives in this frame between setjmp and the library calls, and
    // no local is modified after setjmp and read after the jump.
    if (setjmp(errors_.jump) != 0) {
        // The memory destination replaces its block when it grows and publishes the live one
        // only in term_destination; call it so buffer_ is the block to free.
        if (destinationSet_) cinfo_.dest->term_destination(&cinfo_);
        jpeg_abort_compress(&cinfo_);
        ReleaseBuffer();
        return false;
    }

    jpeg_mem_dest(&cinfo_, &buffer_, &bufferSize_);
    destinationSet_ = true;
    cinfo_.image_width = static_cast<JDIMENSION>(input.width);
    cinfo_.image_height = static_cast<JDIMENSION>(input.height);
    cinfo_.input_components = input.components;
    cinfo_.in_color_space = input.colorSpace;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    for (JDIMENSION n = 0; n < cinfo_.image_height; ++n) {
        // libjpeg only reads the rows; its interface is not const-correct.
        JSAMPROW row = const_cast<JSAMPROW>(input.topRow + std::ptrdiff_t(n) * input.rowStride);
        jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    complete_ = buffer_ != nullptr && bufferSize_ > 0;
    return complete_;
}

std::span<const std::uint8_t> JpegCompressor::Data() const {
    if (!complete_) return {};
    return {buffer_, static_cast<std::size_t>(bufferSize_)};
}

}  // namespace kestrel
