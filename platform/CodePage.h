#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// The "ANSI code page" of the agent: the charset of texts inside the agent, in profile files, in
// the log and in host records (GBK on the target sites). It is the locale's codeset; a plain C or
// POSIX locale counts as UTF-8. KESTREL_CODEPAGE in the environment, or SetAnsiCodeSet, overrides
// it (tests and the demo run the agent in GBK on a UTF-8 desktop). On Windows it is the system's
// ANSI code page (GetACP, named "CP936" and so on), converted through MultiByteToWideChar /
// WideCharToMultiByte; charset names ("GBK", "UTF-8", "ISO-8859-1") map to Windows code pages.
class CodePage {
  public:
    // Name as iconv knows it, e.g. "GBK" or "UTF-8".
    static std::string AnsiCodeSet();
    static bool AnsiIsUtf8();
    // REQUIRES: no conversion runs on another thread meanwhile.
    static void SetAnsiCodeSet(const std::string& name);
    // Whether the environment names the code page (KESTREL_CODEPAGE), which then wins over any
    // other choice.
    static bool ForcedByEnvironment();
    // Whether iconv converts between UTF-8 and the charset name.
    static bool Supported(const std::string& name);

    // Both stop at the first zero byte of the input. A character the target cannot hold
    // becomes "?"; an input byte that is not valid in the source charset becomes "?" too.
    static std::string AnsiToUtf8(std::string_view ansi);
    static std::string Utf8ToAnsi(std::string_view utf8);

    // The charset of file names: the locale's codeset, whatever KESTREL_CODEPAGE says (a plain C
    // or POSIX locale counts as UTF-8).
    static std::string FileSystemCodeSet();
    // A file-system path as text in the ANSI code page, for the fields and lines that carry text
    // (host records, the log): converted when the two charsets differ, copied when they agree.
    static std::string FileSystemToAnsi(std::string_view path);
    // The reverse: a path held as ANSI text (a host's destination) as a file-system path.
    static std::string AnsiToFileSystem(std::string_view path);

    // Converts between any two iconv charsets with the rules above. Two spellings of UTF-8
    // ("UTF-8", "utf8") are the same charset: the text is copied as it is. An invalid UTF-8
    // sequence becomes one "?" and never takes an ASCII byte after it along.
    static std::string Convert(std::string_view text, const char* from, const char* to);

    // Whether a text in this charset converts to UTF-8 exactly as the conversion of its span from
    // the first to one past the last byte >= 0x80, alone, with the bytes around it copied: every
    // byte below 0x80 standing alone is its ASCII character, and inside a character it can only
    // follow a byte >= 0x80 directly. True for the ASCII-compatible single- and double-byte
    // code pages (GBK, GB18030, Big5, EUC-*, CP932, CP949, ISO-8859-*, CP125x, KOI8-*) and UTF-8;
    // false for SHIFT_JIS (0x5C and 0x7E are not ASCII there), stateful and wide charsets and
    // every name not known here.
    static bool AsciiSpansConvertAlone(const std::string& codeSet);
};

// A source literal (UTF-8) in the ANSI code page. Shorthand used for Chinese log and UI texts
// that must be written in the agent's code page.
std::string Ansi(std::string_view utf8Literal);

}  // namespace kestrel
