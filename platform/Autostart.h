#pragma once

#include <string>

namespace kestrel {

// The agent's automatic start at logon: the XDG autostart entry "kestrel.desktop" in
// $XDG_CONFIG_HOME/autostart/ (default ~/.config/autostart/); on Windows the value "kestrel"
// under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run holding the quoted
// path. Both calls report success; the agent ignores failures, as it ignored a refused registry
// write.
class Autostart {
  public:
    static std::string EntryPath();
    // Writes (atomically: ".new" then rename) an entry that starts executablePath. A path the
    // entry format cannot hold (control characters such as a line break, or text that is not
    // UTF-8) is refused: false, nothing written, and *problem (when given) says why, in UTF-8.
    static bool Register(const std::string& executablePath, std::string* problem = nullptr);
    // Removes the entry; true when it is gone afterwards.
    static bool Unregister();
    // The Exec path of the current entry, "" when there is none.
    static std::string RegisteredPath();
};

}  // namespace kestrel
