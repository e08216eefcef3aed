/*
 * Wraps libsodium's base64 in its original variant with padding.
 */
#include "updater/Base64Text.h"

#include <sodium.h>

#include <vector>

namespace kestrel {

std::string EncodeBase64(const unsigned char* bytes, size_t size) {
    // The encoded length includes the terminating NUL, so the string ends at the text.
    std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    return std::string(text.data());
}

bool DecodeBase64(std::string_view text, unsigned char* out, size_t size) {
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), " \t\r\n", &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // Sodium stops at the first character it cannot use, so this check rejects trailing text and
    // short input.
    return decoded == size && end == text.data() + text.size();
}

}  // namespace kestrel
