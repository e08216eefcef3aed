#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// A process's id as the system gives it (Linux pid_t, Windows DWORD), in one type for both.
using ProcessId = std::int64_t;

// One process of this user, opened from the moment it was found running a given program: while
// this object lives, signalling and waiting reach that very process, never a later one that was
// given its id after it had gone. On Windows it is the process handle, and waiting is waiting on
// the process object itself, not on whatever process has its id. On Linux it is a pidfd (kernels
// without one: the bare id, checked through /proc).
//
// Movable, not copyable; closed when it goes. Used by one thread at a time.
class HeldProcess {
  public:
    HeldProcess();
    ~HeldProcess();
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&& other) noexcept;

    // Holds pid when it is a running process of this user whose executable is exePath; otherwise
    // the result holds nothing.
    static HeldProcess Open(ProcessId pid, const std::string& exePath);

    bool held() const { return native_ != nullptr; }
    ProcessId pid() const { return pid_; }

    // SIGTERM (force: SIGKILL; on Windows both are TerminateProcess). Whether it was sent.
    bool Signal(bool force) const;
    // Whether the process has ended (a zombie waiting for its parent counts as ended). A
    // HeldProcess that holds nothing has.
    bool HasExited() const;

    // Waits until every process has ended or the limit has passed, checking every few
    // milliseconds. Returns whether all have ended.
    static bool WaitForAll(const std::vector<HeldProcess>& processes,
                           std::chrono::milliseconds limit);

  private:
    struct Native;  // the system's handle
    ProcessId pid_ = 0;
    std::unique_ptr<Native> native_;
};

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

    // Whether two executable paths name one program file as this system compares paths: exactly
    // on Linux; on Windows ignoring letter case and either separator.
    static bool SameProgram(const std::string& a, const std::string& b);

    // Ends a process as a logoff would: SIGTERM, on which Kestrel's programs run their normal
    // shutdown. Returns whether the signal was sent.
    static bool Terminate(ProcessId pid);

    // Sends SIGTERM (force: SIGKILL; on Windows both are TerminateProcess) to pid only while it
    // still is a process of this user running the executable exePath: the process is held
    // (HeldProcess) while it is checked and signalled, so a pid that was reused meanwhile by
    // another program is never signalled. Returns whether the signal was sent.
    static bool SignalIfRunning(ProcessId pid, const std::string& exePath, bool force);

    // Whether pid is gone (or only a zombie waiting for its parent).
    static bool HasExited(ProcessId pid);

    // Waits until every pid has exited or the limit has passed, checking every few
    // milliseconds. Returns whether all have exited.
    static bool WaitForExit(const std::vector<ProcessId>& pids, std::chrono::milliseconds limit);
};

}  // namespace kestrel
