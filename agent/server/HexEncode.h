#pragma once

#include <cstddef>

namespace kestrel {

// Writes each of the size bytes of in as two lower-case hexadecimal digits ("%02x") to out, in
// order: exactly 2 * size characters, no terminator. out must hold 2 * size bytes; the two
// ranges must not overlap.
void HexEncode(const unsigned char* in, size_t size, char* out);

}  // namespace kestrel
