// The ANSI code page on Windows: the system's own (GetACP), converted through UTF-16 with
// MultiByteToWideChar / WideCharToMultiByte. Charsets are named as on the other platforms
// ("GBK", "UTF-8", "CP936", "ISO-8859-1") and mapped to Windows code page numbers here.
#include "platform/CodePage.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/CodePageRules.h"

namespace kestrel {
namespace {

std::mutex& CodeSetMutex() {
    static std::mutex m;
    return m;
}

std::string& OverrideName() {
    static std::string name;
    return name;
}

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The Windows code page of a charset name; 0 when the name is not known here or the system
// has no such code page.
UINT CodePageNumber(const std::string& charset) {
    struct Named {
        const char* name;
        UINT number;
    };
    static const Named kNames[] = {
        {"UTF8", CP_UTF8},  {"GBK", 936},       {"GB2312", 936},         {"EUCCN", 936},
        {"GB18030", 54936}, {"BIG5", 950},      {"BIG5HKSCS", 950},      {"SHIFTJIS", 932},
        {"SJIS", 932},      {"MS932", 932},     {"WINDOWS31J", 932},     {"EUCJP", 20932},
        {"EUCKR", 949},     {"UHC", 949},       {"KOI8R", 20866},        {"KOI8U", 21866},
        {"ASCII", 20127},   {"USASCII", 20127}, {"ANSIX3.41968", 20127},
    };
    const std::string name = codepage::NormalizedName(charset);
    UINT number = 0;
    for (const Named& named : kNames) {
        if (name == named.name) number = named.number;
    }
    if (number == 0) {
        for (const char* prefix : {"CP", "WINDOWS", "MS"}) {
            const std::string digits = name.substr(0, std::string(prefix).size()) == prefix
                                           ? name.substr(std::string(prefix).size())
                                           : std::string();
            if (AllDigits(digits)) number = static_cast<UINT>(std::atoi(digits.c_str()));
        }
        if (name.rfind("ISO8859", 0) == 0 && AllDigits(name.substr(7))) {
            number = 28590 + static_cast<UINT>(std::atoi(name.c_str() + 7));
        }
    }
    if (number == CP_UTF8) return number;
    return number != 0 && IsValidCodePage(number) ? number : 0;
}

std::string NameOf(UINT codePage) {
    return codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
}

std::string DetectCodeSet() {
    if (const char* forced = std::getenv("KESTREL_CODEPAGE"); forced != nullptr && *forced) {
        return forced;
    }
    return NameOf(GetACP());
}

// Appends the UTF-16 form of text (in codePage) to wide; false when flags refuse it.
bool AppendWide(std::wstring& wide, std::string_view text, UINT codePage, DWORD flags) {
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (n <= 0) return false;
    const size_t at = wide.size();
    wide.resize(at + static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, flags, text.data(), size, wide.data() + at, n) == n;
}

// UTF-8 to UTF-16 with each invalid sequence replaced by one "?". Whole text first; only a text
// with a fault is walked sequence by sequence.
std::wstring WideFromUtf8(std::string_view text) {
    std::wstring wide;
    if (AppendWide(wide, text, CP_UTF8, MB_ERR_INVALID_CHARS)) return wide;
    wide.clear();
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            wide += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        const size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (announced > 1 && i + announced <= text.size() &&
            AppendWide(wide, text.substr(i, announced), CP_UTF8, MB_ERR_INVALID_CHARS)) {
            i += announced;
            continue;
        }
        wide += L'?';
        i += codepage::InvalidUtf8Length(text.data() + i, text.size() - i);
    }
    return wide;
}

std::string NarrowFrom(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // UTF-8 and UTF-7 take no default character; every other code page gets "?".
    const bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
    const char* fallback = utf ? nullptr : "?";
    const int n =
        WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, fallback, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, out.data(), n, fallback, nullptr);
    return out;
}

}  // namespace

std::string CodePage::AnsiCodeSet() {
    std::lock_guard<std::mutex> lock(CodeSetMutex());
    if (OverrideName().empty()) OverrideName() = DetectCodeSet();
    return OverrideName();
}

bool CodePage::AnsiIsUtf8() {
    return CodePageNumber(AnsiCodeSet()) == CP_UTF8;
}

void CodePage::SetAnsiCodeSet(const std::string& name) {
    std::lock_guard<std::mutex> lock(CodeSetMutex());
    OverrideName() = name;
}

bool CodePage::ForcedByEnvironment() {
    const char* forced = std::getenv("KESTREL_CODEPAGE");
    return forced != nullptr && *forced;
}

bool CodePage::Supported(const std::string& name) {
    return CodePageNumber(name) != 0;
}

std::string CodePage::Convert(std::string_view text, const char* from, const char* to) {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.empty()) return {};
    const UINT source = CodePageNumber(from);
    const UINT target = CodePageNumber(to);
    if (source == 0 || target == 0 || source == target) return std::string(text);

    std::wstring wide;
    if (source == CP_UTF8) {
        wide = WideFromUtf8(text);
    } else if (!AppendWide(wide, text, source, 0)) {
        return std::string(text);
    }
    return NarrowFrom(wide, target);
}

std::string CodePage::FileSystemCodeSet() {
    // The narrow file calls take paths in the system's ANSI code page, whatever the override.
    static const std::string codeSet = NameOf(GetACP());
    return codeSet;
}

}  // namespace kestrel
