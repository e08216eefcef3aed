/*
 * Turns the agent's command-line address into a bare host, then checks that host byte by byte
 * before any connection is tried. FromCommandLine only strips and cuts; IsUsable alone decides
 * whether the result can be used.
 */
#include "updater/FtpHost.h"

#include "updater/AsciiCase.h"

namespace kestrel {
namespace {

// ASCII classes by hand: the locale's tables may count other bytes as letters.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string FtpHost::FromCommandLine(const std::string& commandLine) {
    std::string text;
    for (char c : commandLine) {
        if (c != ' ') text += c;
    }
    if (EqualsIgnoringAsciiCase(std::string_view(text).substr(0, 5), "http:")) {
        text.erase(0, 5);
        if (text.rfind("//", 0) == 0) text.erase(0, 2);
    }
    size_t slash = text.find('/');
    // A slash in first place is kept, so "/x" stays whole and IsUsable then refuses it.
    if (slash != std::string::npos && slash != 0) text.resize(slash);
    return text;
}

bool FtpHost::IsUsable(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[') {
        // Brackets with at least two characters inside, such as "[::]"; "[:]" is refused.
        if (host.size() < 4 || host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!IsHexDigit(c) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host) {
        if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != '_') {
            return false;
        }
    }
    return host.front() != '-' && host.front() != '.';
}

}  // namespace kestrel
