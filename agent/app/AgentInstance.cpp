/*
 * Runs the agent's start-up steps in fixed order: the code page from the profile, the staged
 * updater copied in, the version stamped, then the instance lock. The outcome is settled when the
 * constructor returns. A failed lock or a running agent returns early and skips removing stale
 * temporaries; only kRun removes them. The code page is chosen first, so the later steps read and
 * write texts in it.
 */
#include "agent/app/AgentInstance.h"

#include "agent/config/SettingsFile.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/CodePage.h"
#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"

namespace kestrel {

AgentInstance::AgentInstance(const std::string& exePath, const std::string& programDir) {
    const std::string iniPath = Paths::ProfilePathFor(exePath);
    UseSiteCodePage(iniPath);
    SwapInUpdater(programDir);
    SettingsFile::StampVersion(iniPath);

    lock_.emplace("Kestrel");
    // outcome_ starts as kFailed; each lock result sets it explicitly.
    switch (lock_->result()) {
        case InstanceLock::Result::Failed:
            outcome_ = Outcome::kFailed;
            return;
        case InstanceLock::Result::AlreadyRunning:
            outcome_ = Outcome::kAlreadyRunning;
            return;
        case InstanceLock::Result::Acquired:
            outcome_ = Outcome::kRun;
            break;
    }
    // Only one agent runs from here on: what a crashed write of the settings left behind can go.
    ProfileFile::RemoveStaleTemporaries(iniPath);
}

void AgentInstance::UseSiteCodePage(const std::string& iniPath) {
    // A code page named by the environment wins, and the profile is not read.
    if (CodePage::ForcedByEnvironment()) return;
    const std::string name = SettingsFile::ReadCodePage(iniPath);
    // No CodePage setting leaves the locale's code set in use.
    if (name.empty()) return;
    if (!CodePage::Supported(name)) {
        Diagnostics::Say("CodePage=" + name + " in " + iniPath +
                         " is no charset this system converts (iconv -l lists them); the "
                         "locale's " +
                         CodePage::AnsiCodeSet() + " is used");
        return;
    }
    CodePage::SetAnsiCodeSet(name);
}

bool AgentInstance::SwapInUpdater(const std::string& programDir) {
    // programDir is concatenated directly, so it must end with its separator.
    const std::string fresh = programDir + Paths::ProgramFileName(kStagedUpdaterProgram);
    // Without a staged updater there is nothing to swap.
    if (!FileSystem::Inspect(fresh, nullptr, nullptr)) return false;
    // A failed copy leaves the new updater where it is: tried again at the next start.
    if (!FileSystem::CopyOver(fresh, programDir + Paths::ProgramFileName(kUpdaterProgram))) {
        return false;
    }
    // The result is not checked; a staged file left behind is found and copied again at the next
    // start.
    FileSystem::Remove(fresh);
    return true;
}

}  // namespace kestrel
