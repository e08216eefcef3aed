#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The agent's own cookie bookkeeping (libcurl's cookie engine stays off). The cookie string holds
// items written as name "=" value ";" back to back ("a=1;b=2;") and is sent as "Cookie: " + it.

// Longest Set-Cookie value that is merged: the platform queried each value into a 1023-byte
// buffer that also had to hold the terminating zero.
inline constexpr size_t kMaxSetCookieValue = 1022;

// Merges one Set-Cookie value into cookies. The value (with ";" appended) is split at every ";";
// each segment with "=" whose trimmed name is not expires, domain or path (any letter case) either
// replaces the item of the same name or is appended with ";". A segment keeps its leading blank.
// The first occurrence of the name (case-sensitive) is the item of that name only when it starts
// the string or follows a blank or ";", and is followed by a blank or "="; otherwise the segment is
// appended. Replacing keeps the text before the item trimmed of blanks, then the segment, then the
// old text from the ";" that ended the item.
void MergeSetCookie(std::string& cookies, std::string_view value);

// Merges the Set-Cookie values of one reply in the order received. A value longer than
// kMaxSetCookieValue ends the merge: it and every later value are ignored.
void MergeSetCookies(std::string& cookies, const std::vector<std::string>& values);

}  // namespace kestrel
