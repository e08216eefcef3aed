#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace kestrel {

// Finding and ending the running agent among this user's processes (ProcessTable). The agent is
// the program file of the program folder itself, matched by the full path of each process's
// executable: a program of the same name elsewhere on the disk, or another user's, is never
// counted and never ended. The updater's own process is never counted and never ended.
class AgentProcesses {
  public:
    // Whether a process other than this one runs the executable at exePath.
    static bool IsProcessRunning(const std::string& exePath);

    // Sends SIGTERM to every process other than this one that runs exePath; the agent then runs
    // its normal shutdown (on Windows: TerminateProcess). Does not wait. Returns the processes
    // signalled.
    static std::vector<ProcessId> TerminateProcesses(const std::string& exePath);

    struct Ending {
        std::vector<ProcessId> ended;  // the processes that were running exePath
        bool forced = false;           // some did not end on SIGTERM and were sent SIGKILL
        bool gone = true;              // none of them runs any more
    };
    // Ends every process running exePath and waits for it: SIGTERM, up to politeWait for them to
    // end, then SIGKILL for those left and up to forcedWait again. gone is false when one still
    // runs after that (a process stuck in the kernel).
    static Ending End(const std::string& exePath, std::chrono::milliseconds politeWait,
                      std::chrono::milliseconds forcedWait);
};

}  // namespace kestrel
