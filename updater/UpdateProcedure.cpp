#include "updater/UpdateProcedure.h"

#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "updater/AgentProcesses.h"
#include "updater/FtpClient.h"
#include "updater/FtpHost.h"
#include "updater/UpdateList.h"
#include "updater/UpdateStaging.h"
#include "updater/UpdateView.h"

namespace kestrel {
namespace {

constexpr mode_t kProgramMode = 0755;  // a new agent or updater must be executable
constexpr mode_t kDataMode = 0644;

}  // namespace

UpdateProcedure::UpdateProcedure(Setup setup, UpdateView& view, UserPrompts& prompts)
    : setup_(std::move(setup)), view_(view), prompts_(prompts) {}

UpdateProcedure::~UpdateProcedure() = default;

void UpdateProcedure::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (ftp_ != nullptr) ftp_->Cancel();
    wake_.notify_all();
}

bool UpdateProcedure::Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, timing::Scaled(timing::kUpdateFilePauseMs),
                   [this] { return cancelled_.load(); });
    return !cancelled_;
}

UpdateProcedure::Outcome UpdateProcedure::RunUpdate() {
    problem_.clear();
    UpdateStaging::RemoveLeftovers(setup_.programDir);

    const std::string host = FtpHost::FromCommandLine(setup_.commandLine);
    if (!FtpHost::IsUsable(host)) return EndConnectionFailed("no usable FTP host in the address");

    FtpClient ftp({host, setup_.ftp.port, setup_.ftp.user, setup_.ftp.password});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ftp_ = &ftp;
        if (cancelled_) ftp.Cancel();
    }
    // Cancel() must not reach the session once it is gone.
    struct Forget {
        UpdateProcedure* self;
        ~Forget() {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->ftp_ = nullptr;
        }
    } forget{this};

    if (!ftp.Connect()) {
        if (cancelled_) return Outcome::kCancelled;
        return EndConnectionFailed(ftp.lastError());
    }
    ftp.ChangeDirectory(kUpdateFolder);  // when missing, the login's own folder is searched
    if (!ftp.FileExists(kListName)) {
        if (cancelled_) return Outcome::kCancelled;
        return EndNoUpdate(ftp);
    }

    UpdateStaging staging(setup_.programDir);
    UpdateList list;
    std::string why;
    if (!Fetch(ftp, staging, kListName, kListName, kMaxListBytes, kDataMode)) {
        if (cancelled_) return Outcome::kCancelled;
        return EndFailed(ftp, staging, {}, {}, std::string(kListName) + ": " + ftp.lastError());
    }
    if (!UpdateList::Read(staging.StagingPathOf(kListName), list, &why)) {
        return EndFailed(ftp, staging, {}, {}, "refused list: " + why);
    }

    std::vector<pid_t> ended;
    if (!list.agentName.empty() && AgentProcesses::IsProcessRunning(list.agentName)) {
        ended = AgentProcesses::TerminateProcessesByName(list.agentName);
    }

    for (const std::string& name : list.files) {
        const std::string localName = UpdateList::LocalNameFor(name);
        const bool program =
            localName == list.agentName || localName == UpdateList::kStagedUpdaterName;
        if (!Pause() || !Fetch(ftp, staging, name, localName, kMaxFileBytes,
                               program ? kProgramMode : kDataMode)) {
            if (cancelled_) break;
            return EndFailed(ftp, staging, ended, list.agentName, name + ": " + ftp.lastError());
        }
    }
    // The ended agent may still be shutting down; its successor can only start once it is gone.
    ProcessTable::WaitForExit(ended, std::chrono::milliseconds(timing::kAgentExitWaitMs));
    if (cancelled_) {
        staging.Discard();
        ftp.Close();
        StartAgentAgain(ended, list.agentName);
        return Outcome::kCancelled;
    }
    if (!staging.Commit(&why)) {
        return EndFailed(ftp, staging, ended, list.agentName, "cannot put in place: " + why);
    }

    // Ending A. The agent's own start resets ShowUpdateTip.
    ftp.Close();
    prompts_.Inform(kCaption, kUpdatedText, UserPrompts::Icon::None);
    setup_.open(setup_.programDir + list.agentName);
    view_.PostClose();
    return Outcome::kUpdated;
}

bool UpdateProcedure::Fetch(FtpClient& ftp, UpdateStaging& staging, const std::string& name,
                            const std::string& localName, uint64_t maxBytes, mode_t newFileMode) {
    const int fd = staging.Open(localName);
    if (fd < 0) return false;
    const FtpClient::Result result = ftp.Download(name, fd, maxBytes);
    if (result == FtpClient::Result::kTooLarge) {
        problem_ = name + ": larger than " + std::to_string(maxBytes) + " bytes";
    }
    return result == FtpClient::Result::kDone && staging.Close(localName, newFileMode);
}

UpdateProcedure::Outcome UpdateProcedure::EndConnectionFailed(const std::string& why) {
    problem_ = why;
    prompts_.Inform(kCaption, kConnectionFailedText, UserPrompts::Icon::None);
    view_.PostClose();
    return Outcome::kConnectionFailed;
}

UpdateProcedure::Outcome UpdateProcedure::EndNoUpdate(FtpClient& ftp) {
    problem_ = "no update.ini on the server";
    ftp.Close();
    WriteShowUpdateTipZero();
    return Outcome::kNoUpdate;
}

UpdateProcedure::Outcome UpdateProcedure::EndFailed(FtpClient& ftp, UpdateStaging& staging,
                                                    const std::vector<pid_t>& ended,
                                                    const std::string& agentName,
                                                    const std::string& why) {
    if (problem_.empty()) problem_ = why;
    view_.PostDownloadFailed();
    staging.Discard();
    ftp.Close();
    WriteShowUpdateTipZero();
    StartAgentAgain(ended, agentName);
    return Outcome::kDownloadFailed;
}

void UpdateProcedure::WriteShowUpdateTipZero() {
    // The installed list names the agent: nothing has replaced it in this run.
    const std::string agentIni = UpdateList::AgentProfilePath(
        setup_.programDir, UpdateList::ReadUpdateKey(setup_.iniPath, "fileName"));
    if (!agentIni.empty()) ProfileFile::WriteString(agentIni, "General", "ShowUpdateTip", "0");
}

void UpdateProcedure::StartAgentAgain(const std::vector<pid_t>& ended,
                                      const std::string& agentName) {
    if (ended.empty()) return;
    ProcessTable::WaitForExit(ended, std::chrono::milliseconds(timing::kAgentExitWaitMs));
    setup_.open(setup_.programDir + agentName);
}

}  // namespace kestrel
