#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

class DailyLog;

// The updater program beside the agent, and the program a downloaded new updater waits as until
// the agent's next start puts it in place. Their file names in the folder are
// Paths::ProgramFileName of these: "update" and "update1", "update.exe" and "update1.exe" on
// Windows.
inline constexpr const char* kUpdaterProgram = "update";
inline constexpr const char* kStagedUpdaterProgram = "update1";

// The name of the lock (InstanceLock) an update run of programDir holds: one updater at a time
// per program folder. Derived from the folder, so other folders' updaters do not meet it.
inline std::string UpdaterLockName(const std::string& programDir) {
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : programDir) hash = (hash ^ c) * 1099511628211ULL;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = "KestrelUpdate-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xf];
    return name;
}

// Hands the agent over to the updater, in this order:
//   1. when an updater of programDir already runs (it holds UpdaterLockName), nothing more: no
//      second one is started, and false is returned;
//   2. writes ShowWindow = "1", then ShowUpdateTip = "1" (section General of iniPath): the mark
//      the updater looks for, and the next start shows the window;
//   3. starts the updater program in programDir detached, with ftpAddress as its one argument (an
//      argument vector, never a command line; an empty address gives no argument).
// The autostart entry stays through the hand-off: an updater killed at any moment, or a machine
// switched off in the middle of an update, still finds an agent started at the next logon. A
// failed start of the updater is logged as a Warning in log, nothing else is reported. The agent
// keeps running: the updater ends it. Returns whether the updater was started.
// programDir ends with "/". Callable from any thread.
bool StartUpdater(const std::string& iniPath, const std::string& programDir,
                  const std::string& ftpAddress, DailyLog& log);

}  // namespace kestrel
