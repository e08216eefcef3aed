#include "agent/app/AgentInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "agent/config/SettingsFile.h"
#include "platform/CodePage.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"

namespace kestrel {
namespace {

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    struct stat st {};
    mode_t mode = stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
    const std::string temp = to + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << in.rdbuf();
        out.flush();
        if (!out || in.bad()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (chmod(temp.c_str(), mode) != 0 || std::rename(temp.c_str(), to.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

AgentInstance::AgentInstance(const std::string& exePath, const std::string& programDir) {
    const std::string iniPath = Paths::ProfilePathFor(exePath);
    UseSiteCodePage(iniPath);
    SwapInUpdater(programDir);
    SettingsFile::StampVersion(iniPath);

    lock_.emplace("Kestrel");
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
    if (CodePage::ForcedByEnvironment()) return;
    const std::string name = SettingsFile::ReadCodePage(iniPath);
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
    const std::string fresh = programDir + "update1";
    if (access(fresh.c_str(), F_OK) != 0) return false;
    if (!CopyFile(fresh, programDir + "update")) return false;  // tried again at the next start
    std::remove(fresh.c_str());
    return true;
}

}  // namespace kestrel
