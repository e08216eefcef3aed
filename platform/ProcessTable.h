#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// A process's id as the system gives it (Linux pid_t, Windows DWORD), in one type for both.
using ProcessId = std::int64_t;

// The processes of this user, found through /proc: the stand-in of a process snapshot (on
// Windows the Toolhelp snapshot itself, each process's owner checked through its token, and
// Terminate is TerminateProcess).
//
// A process's executable is the target of its /proc/<pid>/exe link, without the " (deleted)"
// mark the kernel adds once the file has been replaced (on Windows the full image name).
// Processes of other users, processes that have already exited (zombies) and kernel threads are
// never listed, so nothing here can touch another user's programs. Safe to call from any thread.
class ProcessTable {
  public:
    struct Entry {
        ProcessId pid;
        std::string exeName;  // the last part of exePath
        std::string exePath;  // absolute
    };

    // The processes of the effective user that have an executable, in /proc order.
    static std::vector<Entry> Snapshot();

    // Ends a process as a logoff would: SIGTERM, on which Kestrel's programs run their normal
    // shutdown. Returns whether the signal was sent.
    static bool Terminate(ProcessId pid);

    // Sends SIGTERM (force: SIGKILL; on Windows both are TerminateProcess) to pid only while it
    // still is a process of this user running the executable exePath. On Linux the process is
    // held through a pidfd while it is checked and signalled, so a pid that was reused meanwhile
    // by another program is never signalled (kernels without pidfd: checked, then kill()).
    // Returns whether the signal was sent.
    static bool SignalIfRunning(ProcessId pid, const std::string& exePath, bool force);

    // Whether pid is gone (or only a zombie waiting for its parent).
    static bool HasExited(ProcessId pid);

    // Waits until every pid has exited or the limit has passed, checking every few
    // milliseconds. Returns whether all have exited.
    static bool WaitForExit(const std::vector<ProcessId>& pids, std::chrono::milliseconds limit);
};

}  // namespace kestrel
