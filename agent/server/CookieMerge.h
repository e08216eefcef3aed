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

// Bounds of the cookie store: a hostile server must not grow the Cookie header of every later
// request without end. A cookie that would pass either bound is not stored (a replacement that
// would pass the byte bound neither); what is stored stays.
inline constexpr size_t kMaxCookies = 50;
inline constexpr size_t kMaxCookieBytes = 8192;

// Merges one Set-Cookie value into cookies. The value (with ";" appended) is split at every ";";
// each segment with "=" whose trimmed name is not a cookie attribute (expires, domain, path,
// max-age, samesite, secure, httponly, priority, partitioned, version, comment; any letter case)
// either replaces the item of the same name or is appended with ";". A segment keeps its leading
// blank. An item has that name only when its whole trimmed name is equal (case-sensitive):
// a name inside a longer name or inside a value is no match. Replacing keeps the text before the
// item trimmed of blanks, then the segment, then the old text from the ";" that ended the item.
void MergeSetCookie(std::string& cookies, std::string_view value);

// Merges the Set-Cookie values of one reply in the order received. A value longer than
// kMaxSetCookieValue ends the merge: it and every later value are ignored.
void MergeSetCookies(std::string& cookies, const std::vector<std::string>& values);

}  // namespace kestrel
