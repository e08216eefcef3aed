#pragma once

#include <string>

#include "agent/config/SettingsKeys.h"
#include "platform/ProfileFile.h"

namespace kestrel::keys {

// Reads and writes of one entry of the key table through the profile module: the section, the
// name and the default come from the entry. Safe from any thread (as ProfileFile).

// A kText or kSecret key as stored (a sealed secret stays sealed), cut to bufferSize - 1 bytes;
// the entry's default when missing.
std::string ReadText(const std::string& iniPath, const ProfileKey& key,
                     size_t bufferSize = ProfileFile::kDefaultBufferSize);
// The same with a default of the caller's instead of the entry's: the version check, which must
// not fall back to the built-in server address.
std::string ReadTextOr(const std::string& iniPath, const ProfileKey& key,
                       const std::string& defaultValue,
                       size_t bufferSize = ProfileFile::kDefaultBufferSize);
// A kNumber key; the entry's default when missing.
int ReadNumber(const std::string& iniPath, const ProfileKey& key);
// Whether the value was written (see ProfileFile::WriteString).
bool Write(const std::string& iniPath, const ProfileKey& key, const std::string& value);

}  // namespace kestrel::keys
