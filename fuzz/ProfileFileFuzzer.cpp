// An INI file as found on disk (a site's own edits, a torn copy, anything) and one write into it:
// line 1 the section, line 2 the key, line 3 the value, the rest the file. The write must leave
// the key readable with the value written, whatever the file held.
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "platform/ProfileFile.h"

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Names and a value whose reading back is plain: names of word characters, a value without
// blanks or quotes at its ends and short enough for the read buffer.
bool ReadsBackPlainly(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty()) return false;
    for (char c : section)
        if (!IsNameChar(c)) return false;
    for (char c : key)
        if (!IsNameChar(c)) return false;
    if (value.size() >= kestrel::ProfileFile::kDefaultBufferSize) return false;
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    auto plainEnd = [](char c) {
        return c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '"' && c != '\'';
    };
    return value.empty() || (plainEnd(value.front()) && plainEnd(value.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    static const std::string path = fuzz::ScratchFolder() + "Kestrel.ini";
    std::string_view rest = fuzz::AsText(data, size);
    const std::string section(fuzz::TakeLine(rest));
    const std::string key(fuzz::TakeLine(rest));
    const std::string value(fuzz::TakeLine(rest));
    fuzz::WriteWhole(path, rest);

    ProfileFile::ReadString(path, section, key, "default");
    ProfileFile::ReadInt(path, section, key, 7);
    const bool written = ProfileFile::WriteString(path, section, key, value);
    if (!ReadsBackPlainly(section, key, value)) return 0;
    if (!written) std::abort();  // a regular, writable file and a plain value
    if (ProfileFile::ReadString(path, section, key, "\x01missing") != value) std::abort();
    return 0;
}
