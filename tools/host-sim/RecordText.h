#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::hostsim {

// One line describing a host-link record, for people and for tests:
//   "<Name> size=<bytes> <field>=<value> ... path=<text>"
// Texts are converted from the ANSI code page to UTF-8; the path-like field always comes last,
// so it may hold spaces. A block shorter than its record is decoded as if zero-padded (size=
// shows what came). Unknown codes print "Record code=<n> size=<bytes> hex=<bytes>".
std::string DescribeRecord(uint32_t code, std::string_view data);

// Two lower-case hexadecimal digits per byte.
std::string HexText(std::string_view bytes);
// The bytes of hex, two digits each (either case); false for an odd length or a non-digit.
bool ParseHex(std::string_view hex, std::string* bytes);

}  // namespace kestrel::hostsim
