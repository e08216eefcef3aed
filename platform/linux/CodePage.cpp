/*
 * Finds the process's ANSI code set on Linux and converts text between code sets with iconv. The
 * name is detected once, from KESTREL_CODEPAGE or the environment's locale, and cached under a
 * mutex; SetAnsiCodeSet replaces it, while FileSystemCodeSet keeps the locale's value. Convert
 * stops at the first NUL and copies the text unchanged when both names match or iconv cannot open
 * the pair. It writes "?" for each character it cannot convert.
 */
#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

std::string LocaleCodeSet() {
    // The locale's codeset as the environment sets it, without changing the process locale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    std::string name;
    if (loc != static_cast<locale_t>(0)) {
        name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    // A C or POSIX locale reports plain ASCII, and that case is treated as UTF-8.
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "POSIX") {
        return "UTF-8";
    }
    return name;
}

std::string DetectCodeSet() {
    if (const char* forced = std::getenv("KESTREL_CODEPAGE"); forced != nullptr && *forced) {
        return forced;
    }
    return LocaleCodeSet();
}

bool IsUtf8Name(const std::string& name) {
    return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// One iconv conversion descriptor, closed on scope exit.
class IconvHandle {
  public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

std::string CodePage::AnsiCodeSet() {
    std::lock_guard<std::mutex> lock(CodeSetMutex());
    // An empty cached name means not yet detected, so SetAnsiCodeSet("") makes the next call
    // detect again.
    if (OverrideName().empty()) OverrideName() = DetectCodeSet();
    return OverrideName();
}

bool CodePage::AnsiIsUtf8() {
    return IsUtf8Name(AnsiCodeSet());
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
    if (name.empty()) return false;
    // Both directions must open: a name iconv knows in only one direction is not supported.
    IconvHandle to(name.c_str(), "UTF-8");
    IconvHandle from("UTF-8", name.c_str());
    return to.valid() && from.valid();
}

std::string CodePage::Convert(std::string_view text, const char* from, const char* to) {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.empty()) return {};
    if (strcasecmp(from, to) == 0 || (IsUtf8Name(from) && IsUtf8Name(to))) {
        return std::string(text);
    }

    IconvHandle cd(to, from);
    if (!cd.valid()) return std::string(text);

    std::string out;
    // Output starts at twice the input plus 16 bytes, so 30 input bytes give 76; on E2BIG it
    // doubles and the loop resumes where iconv stopped.
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t written = 0;
    const bool fromUtf8 = IsUtf8Name(from);
    while (inLeft > 0) {
        char* outPtr = out.data() + written;
        size_t outLeft = out.size() - written;
        size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        // written is recomputed from outLeft after every call, since iconv advances the output
        // even when it fails.
        written = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: replace one unconvertible character with "?" and go on.
        size_t skip = fromUtf8 ? codepage::InvalidUtf8Length(in, inLeft) : 1;
        in += skip;
        // From UTF-8 the whole invalid sequence is dropped as one character and gets one "?"; from
        // any other set one byte is dropped.
        inLeft -= skip;
        if (written + 1 > out.size()) out.resize(out.size() * 2);
        out[written++] = '?';
        // Resets the descriptor's shift state after a skip, so the next call starts from the
        // initial state.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* outPtr = out.data() + written;
    size_t outLeft = out.size() - written;
    // Null input makes iconv write whatever bytes return a stateful encoding to its initial shift
    // state.
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    written = out.size() - outLeft;
    out.resize(written);
    return out;
}

std::string CodePage::FileSystemCodeSet() {
    // Computed once, on first use, and never affected by SetAnsiCodeSet or KESTREL_CODEPAGE.
    static const std::string codeSet = LocaleCodeSet();
    return codeSet;
}

}  // namespace kestrel
