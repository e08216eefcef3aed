#pragma once

#include <string>

namespace kestrel {

// Where the running program and its private folders are. Folders end with the platform's
// separator ("/", or "\" on Windows, where paths are text in the system's ANSI code page).
class Paths {
  public:
    // Full path of the running executable (/proc/self/exe; GetModuleFileName on Windows), ""
    // when it cannot be read.
    static std::string ExecutablePath();
    // The executable's folder, ending with "/".
    static std::string ModuleDirectory();
    // The executable's file name without folder and extension ("Kestrel").
    static std::string ApplicationName();

    // The file name of the program called name in a program folder: name itself on Linux
    // ("update"), name + ".exe" on Windows ("update.exe").
    static std::string ProgramFileName(const std::string& name);
    // The folder of path up to and including its last separator ("/", and "\" as well on
    // Windows); "" when path names no folder.
    static std::string FolderOf(const std::string& path);
    // The folder called name in folder (which ends with a separator), itself ending with the
    // platform's separator: "/opt/kestrel/log/", "C:\\Kestrel\\log\\".
    static std::string SubFolder(const std::string& folder, const std::string& name);

    // The profile file of an executable: its extension replaced by "ini", whatever the
    // extension's case, or ".ini" appended when it has none. Only the file name part counts.
    static std::string ProfilePathFor(const std::string& executablePath);

    // The user's private temporary folder, ending with "/": $TMPDIR, else $XDG_RUNTIME_DIR, else
    // /tmp/kestrel-<uid>/ created with mode 0700 (on Windows: GetTempPath, the user's own
    // temporary folder under the profile). Each is taken only when it is a private folder
    // (IsPrivateFolder); a shared one such as TMPDIR=/tmp is passed over, since other users could
    // take the fixed names made in it. "" when none is usable: callers then fail the operations
    // that need it.
    static std::string PrivateTempDir();
    // $XDG_RUNTIME_DIR with a trailing "/" when it is a private folder, else "" (always "" on
    // Windows).
    static std::string PrivateRuntimeDir();

    // The agent's private working folder (mode 0700, created on first use) under the private
    // temporary folder: "kestrel-work/". It stands for the drive root of the fixed working files.
    // "" when it cannot be made private.
    static std::string PrivateWorkDir();

    // The user's configuration home: $XDG_CONFIG_HOME when it is an absolute path, else
    // $HOME/.config; "" when neither is set. Without a trailing "/", as the variable is written.
    // On Windows the user's application-data folder.
    static std::string ConfigHome();

    // The folder of Kestrel's own settings that no update replaces: "kestrel" in the configuration
    // home, ending with the platform's separator ($XDG_CONFIG_HOME/kestrel/; on Windows
    // %APPDATA%\kestrel\). "" when there is no configuration home. Makes nothing.
    static std::string SettingsFolder();
    // Makes SettingsFolder() a private folder (EnsurePrivateFolder), first making a missing
    // configuration home with mode 0700 (an existing one is left as it is). Returns whether the
    // folder is usable.
    static bool EnsureSettingsFolder();

    // Whether path is a folder (links followed) owned by this user without group or other access.
    // Changes nothing. On Windows: a folder that is no reparse point (its access list is the
    // one it inherits from the user's folders).
    static bool IsPrivateFolder(const std::string& path);

    // Makes a folder (one level) with mode 0700 unless it exists, then checks that it is a
    // folder owned by this user without group or other access. Returns whether it is usable.
    static bool EnsurePrivateFolder(const std::string& path);
};

}  // namespace kestrel
