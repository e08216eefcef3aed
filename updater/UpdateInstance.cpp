/*
 * Decides at start-up whether the updater runs: the installed list must name the agent, the
 * agent's profile must ask for an update, and no other updater of the folder may hold the lock.
 * The constructor records this in outcome_, which stays kNotDue unless every check passes.
 * MakeSetup then gathers what the run needs, and EndRun stops and joins the worker once the window
 * has closed.
 */
#include "updater/UpdateInstance.h"

#include <cstdio>

#include "agent/config/ProfileKeys.h"
#include "agent/log/DailyLog.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/CodePage.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UserPrompts.h"
#include "updater/UpdateList.h"
#include "updater/UpdateSettings.h"

namespace kestrel {

std::string UpdateInstance::CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // Example: arguments "ftp" and "host" give "ftp host"; FtpHost::FromCommandLine later
        // removes the spaces.
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

bool UpdateInstance::UpdateDue(const std::string& iniPath, const std::string& programDir) {
    const std::string agentIni =
        UpdateList::AgentProfilePath(programDir, UpdateList::ReadUpdateKey(iniPath, "fileName"));
    // An empty path means the list names no agent, so no update is due.
    if (agentIni.empty()) return false;
    return keys::ReadText(agentIni, keys::kShowUpdateTip) == "1";
}

UpdateInstance::UpdateInstance(const std::string& exePath, const std::string& programDir,
                               std::string commandLine)
    : programDir_(programDir),
      iniPath_(Paths::ProfilePathFor(exePath)),
      commandLine_(std::move(commandLine)) {
    // Checked apart from UpdateDue so this case is reported; UpdateDue alone would end without a
    // word.
    if (UpdateList::AgentProfilePath(programDir_, UpdateList::ReadUpdateKey(iniPath_, "fileName"))
            .empty()) {
        // Without it the agent's settings, and so the hand-off's mark, cannot be found.
        const std::string why = iniPath_ + " names no agent (fileName in section " +
                                UpdateList::kSection + "): no update can run";
        std::fprintf(stderr, "update: %s\n", why.c_str());
        DailyLog::Instance().Append(DailyLog::kError, "%s", Ansi(why).c_str());
        return;
    }
    if (!UpdateDue(iniPath_, programDir_)) return;
    // The lock object is a temporary destroyed at the end of this statement; the run takes the
    // lock itself.
    if (InstanceLock(UpdaterLockName(programDir_)).result() ==
        InstanceLock::Result::AlreadyRunning) {
        std::fprintf(stderr, "update: another update of %s is running: this one ends\n",
                     programDir_.c_str());
        outcome_ = Outcome::kAlreadyRunning;
        return;
    }
    outcome_ = Outcome::kRun;
}

UpdateProcedure::Setup UpdateInstance::MakeSetup() const {
    UpdateProcedure::Setup setup{programDir_, iniPath_, commandLine_, UpdateSettings::Load(),
                                 &Process::Open};
    setup.log = &DailyLog::Instance();  // the agent's log: refused releases are reported there
    return setup;
}

void UpdateInstance::EndRun(UpdateProcedure& run, UserPrompts& prompts, std::thread& worker) {
    // Cancel comes first so the worker stops at its next step; shutting down the prompts frees a
    // worker blocked in a message box, which the join would otherwise wait on. joinable() skips a
    // worker never started or already joined, so a second call does nothing more.
    run.Cancel();
    prompts.BeginShutdown();
    if (worker.joinable()) worker.join();
}

}  // namespace kestrel
