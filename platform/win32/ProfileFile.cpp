// Profile files on Windows are the system's own profile calls: the semantics the agent and the
// updater were written against are theirs by definition. Only the refusal of line breaks in a
// write is added, so that no other key can be forged through a value.
#include "platform/ProfileFile.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string ProfileFile::ReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize) {
    if (bufferSize == 0) return {};
    std::vector<char> buffer(bufferSize, '\0');
    const DWORD n =
        GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                 static_cast<DWORD>(bufferSize), path.c_str());
    return std::string(buffer.data(), std::min<size_t>(n, bufferSize - 1));
}

int ProfileFile::ReadInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue) {
    return static_cast<int>(
        GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, path.c_str()));
}

void ProfileFile::RemoveStaleTemporaries(const std::string&) {
    // The profile calls write the file themselves and leave no temporaries behind.
}

bool ProfileFile::WriteString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) !=
           FALSE;
}

}  // namespace kestrel
