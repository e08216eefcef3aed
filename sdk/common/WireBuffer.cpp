/*
 * Encodes and decodes payload fields as little-endian bytes: WireWriter appends to a growing
 * vector, and WireReader walks a borrowed buffer, with Need setting a sticky failure flag when a
 * read would pass the end. Text is a 16-bit length followed by its bytes; a time is six 32-bit
 * fields, from year to second.
 */
#include "sdk/common/WireBuffer.h"

#include <algorithm>

namespace kestrel::recorder {

void WireWriter::U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void WireWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void WireWriter::Text(std::string_view text) {
    text = text.substr(0, kMaxText);
    U16(static_cast<uint16_t>(text.size()));
    Bytes(text.data(), text.size());
}

void WireWriter::Time(const CivilTime& t) {
    for (int32_t v : {t.year, t.month, t.day, t.hour, t.minute, t.second}) I32(v);
}

void WireWriter::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

bool WireReader::Need(size_t n) {
    // Compared as size_ - pos_ so that a huge n cannot overflow pos_ + n; pos_ never exceeds
    // size_.
    if (!ok_ || size_ - pos_ < n) ok_ = false;
    return ok_;
}

uint8_t WireReader::U8() {
    return Need(1) ? data_[pos_++] : 0;
}

uint16_t WireReader::U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

uint32_t WireReader::U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{data_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return v;
}

std::string WireReader::Text() {
    uint16_t n = U16();
    // An oversize length fails the reader even when the bytes are present, matching the writer's
    // cut.
    if (n > kMaxText) ok_ = false;
    if (!Need(n)) return {};
    std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return text;
}

CivilTime WireReader::Time() {
    CivilTime t;
    t.year = I32();
    t.month = I32();
    t.day = I32();
    t.hour = I32();
    t.minute = I32();
    t.second = I32();
    return t;
}

}  // namespace kestrel::recorder
