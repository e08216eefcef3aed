#pragma once

#include <string>

namespace kestrel {

class DailyLog;

// The updater program beside the agent, and the program a downloaded new updater waits as until
// the agent's next start puts it in place. Their file names in the folder are
// Paths::ProgramFileName of these: "update" and "update1", "update.exe" and "update1.exe" on
// Windows.
inline constexpr const char* kUpdaterProgram = "update";
inline constexpr const char* kStagedUpdaterProgram = "update1";

// Hands the agent over to the updater, in this order:
//   1. removes the agent's autostart entry (kestrel.desktop), directly, without a shell;
//   2. writes ShowWindow = "1", then ShowUpdateTip = "1" (section General of iniPath): the mark
//      the updater looks for, and the next start shows the window and registers autostart again;
//   3. starts the updater program in programDir detached, with ftpAddress as its one argument (an
//   argument
//      vector, never a command line; an empty address gives no argument).
// Each step runs whatever the previous one did; a failed start of the updater is logged as a
// Warning in log, nothing else is reported. The agent keeps running: the updater ends it.
// Returns whether the updater was started.
// programDir ends with "/". Callable from any thread.
bool StartUpdater(const std::string& iniPath, const std::string& programDir,
                  const std::string& ftpAddress, DailyLog& log);

}  // namespace kestrel
