// What the code page does the same way on every platform: the charset rules and the
// conversions expressed through Convert.
#include "platform/CodePageRules.h"

#include "platform/CodePage.h"

namespace kestrel {
namespace codepage {

// Drops every "-" and "_" and upper-cases only ASCII a to z, so "iso-8859-1" becomes "ISO88591";
// other bytes pass through unchanged.
std::string NormalizedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

size_t InvalidUtf8Length(const char* at, size_t left) {
    const unsigned char lead = static_cast<unsigned char>(at[0]);
    // Lead bytes from 0xF0 up announce 4 bytes, from 0xE0 3 and from 0xC0 2, while a stray
    // continuation byte or an ASCII byte announces 1. For example, E4 B8 41 gives 2, because 0x41
    // is not a continuation byte.
    const size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t length = 1;
    while (length < announced && length < left &&
           (static_cast<unsigned char>(at[length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

}  // namespace codepage

bool CodePage::AsciiSpansConvertAlone(const std::string& codeSet) {
    // Normalizing first lets "gb-2312", "Big5" and "euc_jp" match the upper-case forms in the
    // table.
    const std::string name = codepage::NormalizedName(codeSet);
    static const char* const kExact[] = {
        "UTF8",      "GBK",   "CP936",      "GB2312", "EUCCN",        "GB18030", "BIG5",
        "BIG5HKSCS", "CP950", "EUCTW",      "EUCKR",  "CP949",        "UHC",     "EUCJP",
        "CP932",     "MS932", "WINDOWS31J", "ASCII",  "ANSIX3.41968", "USASCII",
    };
    for (const char* exact : kExact) {
        if (name == exact) return true;
    }
    // Single-byte code pages whose lower half is ASCII.
    for (const char* family : {"ISO8859", "CP125", "WINDOWS125", "KOI8"}) {
        // This is a prefix test, so "CP1252" and "WINDOWS-1251" match, while "SHIFT_JIS"
        // (normalized to SHIFTJIS) matches nothing and yields false.
        if (name.rfind(family, 0) == 0) return true;
    }
    return false;
}

std::string CodePage::FileSystemToAnsi(std::string_view path) {
    const std::string from = FileSystemCodeSet();
    const std::string to = AnsiCodeSet();
    return Convert(path, from.c_str(), to.c_str());
}

std::string CodePage::AnsiToFileSystem(std::string_view path) {
    const std::string from = AnsiCodeSet();
    const std::string to = FileSystemCodeSet();
    return Convert(path, from.c_str(), to.c_str());
}

std::string CodePage::AnsiToUtf8(std::string_view ansi) {
    // The temporary returned by AnsiCodeSet lives until the end of the full expression, so its
    // c_str stays valid during Convert.
    return Convert(ansi, AnsiCodeSet().c_str(), "UTF-8");
}

std::string CodePage::Utf8ToAnsi(std::string_view utf8) {
    return Convert(utf8, "UTF-8", AnsiCodeSet().c_str());
}

std::string Ansi(std::string_view utf8Literal) {
    return CodePage::Utf8ToAnsi(utf8Literal);
}

}  // namespace kestrel
