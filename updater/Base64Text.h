#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

// Keys and signatures travel as one line of standard base64 (with padding): they survive INI
// files, e-mail and an FTP server in text mode.

std::string EncodeBase64(const unsigned char* bytes, size_t size);

// Decodes text of exactly size bytes into out; blanks, tabs and line breaks around or inside
// the text are skipped. False for anything else (a wrong length, a stray character).
bool DecodeBase64(std::string_view text, unsigned char* out, size_t size);

}  // namespace kestrel
