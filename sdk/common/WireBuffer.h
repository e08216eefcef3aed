#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/common/RecorderProtocol.h"

namespace kestrel::recorder {

// Appends little-endian fields to a payload.
class WireWriter {
  public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    // Text cut to kMaxText bytes.
    void Text(std::string_view text);
    void Time(const CivilTime& t);
    void Bytes(const void* data, size_t size);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads little-endian fields from a payload. A read past the end, or a text longer than
// kMaxText, fails and leaves the reader failed: every later read fails too, so a caller checks
// ok() once after reading all fields.
class WireReader {
  public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit WireReader(const std::vector<uint8_t>& payload)
        : WireReader(payload.data(), payload.size()) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    std::string Text();
    CivilTime Time();

    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == size_; }

  private:
    bool Need(size_t n);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kestrel::recorder
