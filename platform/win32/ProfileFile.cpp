// Profile files on Windows are the system's own profile calls: the semantics the agent and the
// updater were written against are theirs by definition. Added: the refusal of line breaks in a
// write, so that no other key can be forged through a value, and files that begin with a UTF-8
// byte-order mark, which the system takes as part of the first line (so the first section is
// never found): such a file is read and written through a copy without the mark, and a write
// puts the mark back.
#include "platform/ProfileFile.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool ReadAll(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteAll(const std::string& path, std::string_view first, std::string_view rest) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(first.data(), static_cast<std::streamsize>(first.size()));
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    out.close();
    return !out.fail();
}

std::mutex& MarkedFileMutex() {
    static std::mutex m;
    return m;
}

// Runs call on the file itself, or, when it begins with a UTF-8 byte-order mark, on a temporary
// copy without the mark; with writes set the copy is then written back behind the mark.
// Returns false when the copy cannot be made or written back.
bool WithProfileText(const std::string& path, bool writes,
                     const std::function<void(const std::string&)>& call) {
    char start[3] = {};
    {
        std::ifstream in(path, std::ios::binary);
        in.read(start, sizeof start);
        if (in.gcount() != sizeof start || std::string_view(start, sizeof start) != kUtf8Bom) {
            in.close();
            call(path);
            return true;
        }
    }
    std::lock_guard<std::mutex> lock(MarkedFileMutex());
    std::string content;
    if (!ReadAll(path, content)) return false;
    char folder[MAX_PATH + 1] = {};
    char copy[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(folder, "kpf", 0, copy) == 0) return false;
    bool ok = WriteAll(copy, {}, std::string_view(content).substr(kUtf8Bom.size()));
    if (ok) call(copy);
    if (ok && writes) {
        std::string changed;
        ok = ReadAll(copy, changed) && WriteAll(path, kUtf8Bom, changed);
    }
    DeleteFileA(copy);
    return ok;
}

}  // namespace

std::string ProfileFile::ReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize) {
    if (bufferSize == 0) return {};
    std::vector<char> buffer(bufferSize, '\0');
    DWORD n = 0;
    const bool read = WithProfileText(path, false, [&](const std::string& file) {
        n = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                     buffer.data(), static_cast<DWORD>(bufferSize), file.c_str());
    });
    if (!read) return defaultValue.substr(0, bufferSize - 1);
    return std::string(buffer.data(), std::min<size_t>(n, bufferSize - 1));
}

int ProfileFile::ReadInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue) {
    int value = defaultValue;
    WithProfileText(path, false, [&](const std::string& file) {
        value = static_cast<int>(
            GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, file.c_str()));
    });
    return value;
}

void ProfileFile::RemoveStaleTemporaries(const std::string&) {
    // The profile calls write the file themselves and leave no temporaries behind.
}

bool ProfileFile::WriteString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    bool written = false;
    const bool kept = WithProfileText(path, true, [&](const std::string& file) {
        written = WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                             file.c_str()) != FALSE;
    });
    return kept && written;
}

}  // namespace kestrel
