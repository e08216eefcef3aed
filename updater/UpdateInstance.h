#pragma once

#include <string>
#include <thread>

#include "updater/UpdateProcedure.h"

namespace kestrel {

class UserPrompts;

// The steps of the updater's start before its window, the same under every window toolkit: the
// installed list (update.ini beside the program) must name the agent, the agent must have asked
// for an update (ShowUpdateTip exactly "1" in its profile file), and no other updater of the
// program folder may be running (UpdaterLockName, which the run itself takes and holds: here it is
// only looked at). Anything else ends the program at once, without a window and without a
// connection.
class UpdateInstance {
  public:
    enum class Outcome { kRun, kNotDue, kAlreadyRunning };

    // exePath is the updater's executable, programDir its folder ending with the platform's
    // separator, commandLine the FTP address handed over by the agent. A list that names no
    // agent is said on standard error and in the daily log.
    UpdateInstance(const std::string& exePath, const std::string& programDir,
                   std::string commandLine);
    UpdateInstance(const UpdateInstance&) = delete;
    UpdateInstance& operator=(const UpdateInstance&) = delete;

    Outcome outcome() const { return outcome_; }

    // The run's set-up: the folder, the list, the address, the FTP settings as stored, the
    // shell's "open" and the agent's daily log. Reads the settings file each time.
    UpdateProcedure::Setup MakeSetup() const;

    // The end of the program once its window is gone: a run still going stops at its next step
    // and puts back what it changed, boxes the worker waits on are released, and the worker is
    // joined, so the program never ends in the middle of a write. Safe to call more than once.
    // REQUIRES: on the window thread (the one that made prompts).
    static void EndRun(UpdateProcedure& run, UserPrompts& prompts, std::thread& worker);

    // The command line after the program name, arguments joined by single spaces: the FTP
    // address handed over by the agent.
    static std::string CommandLine(int argc, char** argv);

    // Whether an update is due: the installed list (iniPath) names the agent, and its profile
    // file in programDir holds ShowUpdateTip "1".
    static bool UpdateDue(const std::string& iniPath, const std::string& programDir);

  private:
    std::string programDir_;
    std::string iniPath_;
    std::string commandLine_;
    Outcome outcome_ = Outcome::kNotDue;
};

}  // namespace kestrel
