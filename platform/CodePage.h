#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// The "ANSI code page" of the agent: the charset of texts inside the agent, in profile files, in
// the log and in host records (GBK on the target sites). It is the locale's codeset; a plain C or
// POSIX locale counts as UTF-8. KESTREL_CODEPAGE in the environment, or SetAnsiCodeSet, overrides
// it (tests and the demo run the agent in GBK on a UTF-8 desktop).
class CodePage {
public:
    // Name as iconv knows it, e.g. "GBK" or "UTF-8".
    static std::string AnsiCodeSet();
    static bool AnsiIsUtf8();
    // REQUIRES: no conversion runs on another thread meanwhile.
    static void SetAnsiCodeSet(const std::string& name);

    // Both stop at the first zero byte of the input. A character the target cannot hold
    // becomes "?"; an input byte that is not valid in the source charset becomes "?" too.
    static std::string AnsiToUtf8(std::string_view ansi);
    static std::string Utf8ToAnsi(std::string_view utf8);

    // Converts between any two iconv charsets with the rules above.
    static std::string Convert(std::string_view text, const char* from, const char* to);
};

// A source literal (UTF-8) in the ANSI code page. Shorthand used for Chinese log and UI texts
// that must be written in the agent's code page.
std::string Ansi(std::string_view utf8Literal);

}  // namespace kestrel
