#pragma once

#include <string>

namespace kestrel {

// INI profile files with the semantics the agent and the updater were written against:
// section and key names compare case-insensitively (ASCII), the first match wins, values are
// trimmed of blanks and of one pair of enclosing quotes, and a missing file, section or key
// yields the caller's default. A write replaces one key in place and keeps every other line
// byte for byte, appending the key to its section or the section to the file when missing, and
// creating the file when it does not exist.
//
// Lines end at "\r\n", "\n" or a bare "\r", for reading and writing alike. A UTF-8 byte-order
// mark at the start of the file (editors save one) is skipped when reading and kept by a write.
//
// Writes never leave a torn file: the new content goes to a temporary file in the same folder,
// which is renamed over the old one with the old file's permissions. A file that may not be
// written (read-only, or not a regular file) is refused rather than replaced; a path that is a
// symbolic link is written through to the link's target and stays a link. Writers inside this
// process are serialised; there is no locking against other processes (the agent and the
// updater write at different moments).
// All functions are safe to call from any thread. Texts are bytes in the ANSI code page.
//
// On Windows these are the system's profile calls themselves (GetPrivateProfileString / Int,
// WritePrivateProfileString), whose rules the above describe; the refusal of line breaks is
// ours. There an empty value reads as a missing one for ReadInt (the default comes back), and the
// system writes the file in place. Paths must be absolute there: the system takes a bare file
// name as one in the Windows folder.
class ProfileFile {
  public:
    // The platform's read buffer: 255 bytes with the terminator, so at most 254 value bytes.
    static constexpr size_t kDefaultBufferSize = 255;

    // The value, cut to bufferSize - 1 bytes (the default is cut the same way).
    static std::string ReadString(const std::string& path, const std::string& section,
                                  const std::string& key, const std::string& defaultValue,
                                  size_t bufferSize = kDefaultBufferSize);

    // The decimal integer at the start of the value (leading blanks and a sign allowed, no digits
    // give 0); defaultValue when the key is missing.
    static int ReadInt(const std::string& path, const std::string& section, const std::string& key,
                       int defaultValue);

    // Removes the temporary files that writes of processes no longer running left beside path
    // (a crash between writing and renaming): path + ".new" + a process id. Those of running
    // processes stay.
    static void RemoveStaleTemporaries(const std::string& path);

    // Whether the file was written. Section, key and value must not contain line breaks; a
    // value that does is refused (false, nothing written) so that no other key can be forged.
    static bool WriteString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& value);
};

}  // namespace kestrel
