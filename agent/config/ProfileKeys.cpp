/*
 * Thin wrappers over ProfileFile that take the section, name and default from one key-table entry,
 * so callers pass only the file path and the entry.
 */
#include "agent/config/ProfileKeys.h"

namespace kestrel::keys {

// Only the default differs from ReadTextOr: the entry's defaultText.
std::string ReadText(const std::string& iniPath, const ProfileKey& key, size_t bufferSize) {
    return ReadTextOr(iniPath, key, key.defaultText, bufferSize);
}

std::string ReadTextOr(const std::string& iniPath, const ProfileKey& key,
                       const std::string& defaultValue, size_t bufferSize) {
    return ProfileFile::ReadString(iniPath, key.section, key.name, defaultValue, bufferSize);
}

int ReadNumber(const std::string& iniPath, const ProfileKey& key) {
    return ProfileFile::ReadInt(iniPath, key.section, key.name, key.defaultNumber);
}

bool Write(const std::string& iniPath, const ProfileKey& key, const std::string& value) {
    return ProfileFile::WriteString(iniPath, key.section, key.name, value);
}

}  // namespace kestrel::keys
