#pragma once

#include <cstddef>
#include <string>

// Charset rules shared by the platforms' code page conversions (platform/CodePage.h).
namespace kestrel::codepage {

// A charset name in capitals without "-" and "_", so "euc-kr" and "EUCKR" compare equal.
std::string NormalizedName(const std::string& name);

// How many bytes of an invalid UTF-8 sequence at `at` (left bytes remain) to replace by one "?":
// its lead byte and the continuation bytes (0x80..0xBF) that follow it, at most as many as the
// lead byte announces. Never an ASCII byte nor the lead byte of the next sequence.
size_t InvalidUtf8Length(const char* at, size_t left);

}  // namespace kestrel::codepage
