#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel {

// Finding and ending the running agent by its executable file name, among this user's processes
// (ProcessTable). The updater's own process is never counted and never ended.
class AgentProcesses {
  public:
    // Whether a process other than this one runs an executable named exactly name (same case).
    static bool IsProcessRunning(const std::string& name);

    // Sends SIGTERM to every process other than this one whose executable name equals name
    // ignoring (ASCII) case; the agent then runs its normal shutdown. Does not wait. Returns the
    // processes signalled; failures are skipped.
    static std::vector<pid_t> TerminateProcessesByName(const std::string& name);
};

}  // namespace kestrel
