#pragma once

#include <cstdint>

namespace kestrel::recorder {

// A 5 x 7 pixel font for the test card: digits, ':', '-', ' ' and the capitals the card uses.
// Returns the 7 rows of the glyph, bit 4 the leftmost pixel; an unknown character is blank.
const uint8_t* GlyphRows(char c);

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

}  // namespace kestrel::recorder
