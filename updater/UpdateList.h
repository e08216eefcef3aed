#pragma once

#include <string>
#include <vector>

#include "agent/server/UpdateHandoff.h"

namespace kestrel {

// The file list update.ini: section TextCaption with fileName (the agent's executable), filecount
// and filename0 .. filename<filecount - 1>, each value read with a 200-byte buffer.
//
// A list comes from the FTP server, so it is checked as a whole before anything is ended or
// written: every name must be a plain file name of the program folder that a Windows site can
// hold too (IsSafeName), none may name the site's own data (the agent's settings file, the log
// or the spool folder, in any letter case), and the count is bounded. A list that fails the
// check is refused whole.
class UpdateList {
  public:
    static constexpr const char* kSection = "TextCaption";
    static constexpr size_t kValueBuffer = 200;
    static constexpr int kMaxFiles = 256;
    // The updater's own program name, and the one a new copy of it is stored as; their file
    // names are Paths::ProgramFileName of these ("update.exe" and "update1.exe" on Windows).
    static constexpr const char* kUpdaterName = kUpdaterProgram;
    static constexpr const char* kStagedUpdaterName = kStagedUpdaterProgram;

    std::string agentName;           // fileName; may be empty
    std::vector<std::string> files;  // the listed names, in list order

    // The text of key in section TextCaption of iniPath, "" when missing.
    static std::string ReadUpdateKey(const std::string& iniPath, const std::string& key);

    // Reads and checks the list in iniPath. On a refused list returns false with a short
    // reason in *problem (for diagnostics; it never holds more than a name).
    static bool Read(const std::string& iniPath, UpdateList& list, std::string* problem);

    // A name the updater may write in the program folder, on either build: not empty; no "/" or
    // "\" (so neither absolute nor in another folder); no "..", no control character; not hidden
    // (a leading "." also excludes "." itself and the updater's staging files); and nothing a
    // Windows folder cannot hold or would take for something else: none of : < > " | ? *, no
    // trailing dot or space, no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) with or
    // without an extension, in any case.
    static bool IsSafeName(const std::string& name);

    // Whether name (any case) is the site's own data beside agentName: its settings file, the
    // log folder or the spool folder.
    static bool IsSiteData(const std::string& name, const std::string& agentName);

    // The local name of a listed file: the updater's own file name (any case) becomes the staged
    // updater's file name, which the agent's next start puts in place; others stay as they are.
    static std::string LocalNameFor(const std::string& listedName);

    // The agent's profile file for an agent name in programDir (ending with "/"), its extension
    // replaced by "ini"; "" when the name is empty or not safe.
    static std::string AgentProfilePath(const std::string& programDir,
                                        const std::string& agentName);
};

}  // namespace kestrel
