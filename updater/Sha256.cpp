// The parts of the hash that are the same over every library.
#include "updater/Sha256.h"

#include <vector>

#include "platform/FileReader.h"

namespace kestrel {

std::string Sha256::Hex(const unsigned char* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexLength);
    for (size_t i = 0; i < kHexLength / 2; ++i) {
        // High four bits first: byte 0xa5 gives "a5".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string Sha256::OfFile(const std::string& path) {
    FileReader file = FileReader::Open(path);
    if (!file.isOpen()) return {};
    Sha256 hash;
    // One-megabyte pieces keep memory bounded whatever the file's size.
    std::vector<char> buffer(1 << 20);
    uint64_t offset = 0;
    for (;;) {
        const int64_t n = file.ReadAt(offset, buffer.data(), buffer.size());
        // A read error part-way through gives "" rather than a digest of part of the file.
        if (n < 0) return {};
        // A read of 0 bytes ends the loop as the end of the file.
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return hash.HexDigest();
}

bool Sha256::IsHexDigest(const std::string& text) {
    if (text.size() != kHexLength) return false;
    for (char c : text) {
        // Either case passes here, while Hex writes only lower case.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace kestrel
