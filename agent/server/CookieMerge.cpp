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

bool IsAttributeName(std::string_view name) {
    auto is = [&](const char* attribute) {
        return name.size() == std::char_traits<char>::length(attribute) &&
               strncasecmp(name.data(), attribute, name.size()) == 0;
    };
    return is("expires") || is("domain") || is("path");
}

void MergeSegment(std::string& cookies, std::string_view segment) {
    size_t equals = segment.find('=');
    if (equals == std::string_view::npos) return;  // a flag such as HttpOnly
    std::string_view name = Trim(segment.substr(0, equals));
    if (IsAttributeName(name)) return;

    size_t at = cookies.find(name);
    bool same = false;
    if (at != std::string::npos) {
        bool startsItem = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
        size_t after = at + name.size();
        bool endsName = after < cookies.size() && (cookies[after] == ' ' || cookies[after] == '=');
        same = startsItem && endsName;
    }
    if (!same) {
        cookies.append(segment);
        cookies.push_back(';');
        return;
    }
    size_t end = cookies.find(';', at);
    std::string merged(Trim(std::string_view(cookies).substr(0, at)));
    merged.append(segment);
    if (end != std::string::npos) {
        merged.append(cookies, end, std::string::npos);
    } else {
        merged.push_back(';');  // keeps every item terminated, even in a string set by hand
    }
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
