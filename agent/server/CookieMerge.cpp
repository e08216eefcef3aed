#include "agent/server/CookieMerge.h"

#include <strings.h>

namespace kestrel {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Cookie attributes (RFC 6265 and its successors): never cookies of their own. Any other
// segment of a Set-Cookie value is taken as a cookie, so a server that sets two cookies in one
// header ("a=1; b=2") keeps working.
bool IsAttributeName(std::string_view name) {
    for (const char* attribute : {"expires", "domain", "path", "max-age", "samesite", "secure",
                                  "httponly", "priority", "partitioned", "version", "comment"}) {
        if (EqualsNoCase(name, attribute)) return true;
    }
    return false;
}

// Position of the item whose name is exactly name (case-sensitive, blanks around the name
// ignored), or npos. Only whole names count: "SID" is not found inside "JSESSIONID" nor in a
// value.
size_t FindItem(const std::string& cookies, std::string_view name, size_t& itemCount) {
    size_t found = std::string::npos;
    itemCount = 0;
    for (size_t start = 0; start < cookies.size();) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        std::string_view item(cookies.data() + start, end - start);
        size_t equals = item.find('=');
        if (!Trim(item).empty()) ++itemCount;
        if (found == std::string::npos && equals != std::string_view::npos &&
            Trim(item.substr(0, equals)) == name) {
            size_t lead = 0;
            while (lead < item.size() && IsBlank(item[lead])) ++lead;
            found = start + lead;
        }
        start = end + 1;
    }
    return found;
}

void MergeSegment(std::string& cookies, std::string_view segment) {
    size_t equals = segment.find('=');
    if (equals == std::string_view::npos) return;  // a flag such as HttpOnly
    std::string_view name = Trim(segment.substr(0, equals));
    if (name.empty() || IsAttributeName(name)) return;

    size_t itemCount = 0;
    size_t at = FindItem(cookies, name, itemCount);
    std::string merged;
    if (at == std::string::npos) {
        if (itemCount >= kMaxCookies) return;
        merged.reserve(cookies.size() + segment.size() + 1);
        merged.append(cookies).append(segment).push_back(';');
    } else {
        size_t end = cookies.find(';', at);
        merged.assign(Trim(std::string_view(cookies).substr(0, at)));
        merged.append(segment);
        if (end != std::string::npos) {
            merged.append(cookies, end, std::string::npos);
        } else {
            merged.push_back(';');  // keeps every item terminated, even in a string set by hand
        }
    }
    if (merged.size() > kMaxCookieBytes) return;  // the store is full: the cookie is not kept
    cookies = std::move(merged);
}

}  // namespace

void MergeSetCookie(std::string& cookies, std::string_view value) {
    // The value is handled as zero-terminated text, as the platform returned it.
    std::string text(value.substr(0, value.find('\0')));
    text.push_back(';');
    size_t start = 0;
    for (size_t semi = text.find(';'); semi != std::string::npos;
         start = semi + 1, semi = text.find(';', start)) {
        MergeSegment(cookies, std::string_view(text).substr(start, semi - start));
    }
}

void MergeSetCookies(std::string& cookies, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (value.size() > kMaxSetCookieValue) return;
        MergeSetCookie(cookies, value);
    }
}

}  // namespace kestrel
