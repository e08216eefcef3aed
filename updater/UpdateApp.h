#pragma once

#include <string>

namespace kestrel {

// The updater's application object. It runs an update only when the agent has asked for one
// (ShowUpdateTip exactly "1" in the agent's profile file, which the installed update.ini names
// through fileName); otherwise it ends at once, without a window and without a connection.
class UpdateApp {
  public:
    // The whole run; the process exit code.
    static int Run(int argc, char** argv);

    // The command line after the program name, arguments joined by single spaces: the FTP address
    // handed over by the agent.
    static std::string CommandLine(int argc, char** argv);

    // Whether an update is due: the installed list (iniPath) names the agent, and its profile file
    // in programDir holds ShowUpdateTip "1".
    static bool UpdateDue(const std::string& iniPath, const std::string& programDir);
};

}  // namespace kestrel
