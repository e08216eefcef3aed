#include "updater/UpdateProcedure.h"

#include <algorithm>
#include <memory>

#include "agent/config/ProfileKeys.h"
#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "updater/AgentProcesses.h"
#include "updater/FollowingHash.h"
#include "updater/FtpClient.h"
#include "updater/FtpHost.h"
#include "updater/UpdateList.h"
#include "updater/UpdateStaging.h"
#include "updater/UpdateVerifier.h"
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
    UpdateVerifier verifier(setup_.ftp.publisherKey);
    UpdateList list;
    std::string why;
    if (Fetch(ftp, staging, kListName, kListName, kMaxListBytes, kDataMode) !=
        FtpClient::Result::kDone) {
        if (cancelled_) return Outcome::kCancelled;
        return EndFailed(ftp, staging, {}, {}, std::string(kListName) + ": " + ftp.lastError());
    }
    if (verifier.enabled()) {
        bool refused = false;
        if (!CheckSignature(ftp, staging, verifier, &refused)) {
            if (refused) return EndRefused(ftp, staging, {}, {}, verifier);
            if (cancelled_) return Outcome::kCancelled;
            return EndFailed(ftp, staging, {}, {},
                             std::string(UpdateVerifier::kSignatureName) + ": " + ftp.lastError());
        }
    }
    const std::string listPath = staging.StagingPathOf(kListName);
    if (!UpdateList::Read(listPath, list, &why)) {
        return EndFailed(ftp, staging, {}, {}, "refused list: " + why);
    }
    if (verifier.enabled()) {
        if (!verifier.ReadRelease(listPath, list.files)) {
            return EndRefused(ftp, staging, {}, {}, verifier);
        }
        const std::string installed = InstalledVersion();
        switch (verifier.CheckVersion(installed)) {
            case UpdateVerifier::VersionVerdict::kRefused:
                return EndRefused(ftp, staging, {}, {}, verifier);
            case UpdateVerifier::VersionVerdict::kSame:
                // A replayed list of the running release: nothing to install.
                if (setup_.log != nullptr) {
                    setup_.log->Append(
                        DailyLog::kWarning, "%s",
                        Ansi("更新未安装：版本 " + verifier.version() + " 与已安装的版本相同")
                            .c_str());
                }
                staging.Discard();
                return EndNoUpdate(ftp);
            case UpdateVerifier::VersionVerdict::kNewer:
                break;
        }
    }

    std::vector<pid_t> ended;
    if (!list.agentName.empty() && AgentProcesses::IsProcessRunning(list.agentName)) {
        ended = AgentProcesses::TerminateProcessesByName(list.agentName);
    }

    // A signed release says how long each file is: a download stops as soon as it is longer.
    // Each file is hashed alongside its download and its flush, and the hashes are compared once
    // every file is on the disk, before anything is put in place.
    std::vector<Received> received(verifier.enabled() ? list.files.size() : 0);
    for (size_t i = 0; i < list.files.size(); ++i) {
        const std::string& name = list.files[i];
        const std::string localName = UpdateList::LocalNameFor(name);
        const bool program = localName == list.agentName ||
                             localName == Paths::ProgramFileName(UpdateList::kStagedUpdaterName);
        const uint64_t maxBytes =
            verifier.enabled() ? std::min(verifier.ListedSize(i), kMaxFileBytes) : kMaxFileBytes;
        const FtpClient::Result result =
            Pause()
                ? Fetch(ftp, staging, name, localName, maxBytes, program ? kProgramMode : kDataMode,
                        verifier.enabled() ? &received[i] : nullptr)
                : FtpClient::Result::kCancelled;
        if (result != FtpClient::Result::kDone) {
            if (cancelled_) break;
            if (verifier.enabled() && result == FtpClient::Result::kTooLarge) {
                verifier.FailTooLarge(i);
                return EndRefused(ftp, staging, ended, list.agentName, verifier);
            }
            return EndFailed(ftp, staging, ended, list.agentName, name + ": " + ftp.lastError());
        }
        if (verifier.enabled() && !verifier.CheckSize(i, received[i].size)) {
            return EndRefused(ftp, staging, ended, list.agentName, verifier);
        }
    }
    if (!cancelled_ && !staging.Flush(&why)) {
        return EndFailed(ftp, staging, ended, list.agentName, "cannot write: " + why);
    }
    for (size_t i = 0; i < received.size() && !cancelled_; ++i) {
        if (!verifier.CheckHash(i, received[i].hash->Finish())) {
            return EndRefused(ftp, staging, ended, list.agentName, verifier);
        }
    }
    received.clear();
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

bool UpdateProcedure::CheckSignature(FtpClient& ftp, UpdateStaging& staging,
                                     UpdateVerifier& verifier, bool* refused) {
    std::string signature;
    const bool present = ftp.FileExists(UpdateVerifier::kSignatureName);
    if (present) {
        const FtpClient::Result result = ftp.DownloadText(UpdateVerifier::kSignatureName, signature,
                                                          UpdateVerifier::kMaxSignatureBytes);
        if (result == FtpClient::Result::kTooLarge) {
            signature.clear();  // no signature is that long: it fails the check below
        } else if (result != FtpClient::Result::kDone) {
            return false;
        }
    } else if (cancelled_) {
        return false;
    }
    *refused = !verifier.CheckSignatureOfFile(staging.StagingPathOf(kListName),
                                              present ? &signature : nullptr);
    return !*refused;
}

std::string UpdateProcedure::InstalledVersion() const {
    const std::string agentIni = UpdateList::AgentProfilePath(
        setup_.programDir, UpdateList::ReadUpdateKey(setup_.iniPath, "fileName"));
    if (agentIni.empty()) return {};
    return keys::ReadText(agentIni, keys::kAgentVersionStamp);
}

FtpClient::Result UpdateProcedure::Fetch(FtpClient& ftp, UpdateStaging& staging,
                                         const std::string& name, const std::string& localName,
                                         uint64_t maxBytes, mode_t newFileMode,
                                         Received* received) {
    const int fd = staging.Open(localName);
    if (fd < 0) return FtpClient::Result::kFailed;
    FtpClient::Observer observer;
    if (received != nullptr) {
        received->hash = std::make_unique<FollowingHash>(fd);
        observer = [received](const char*, size_t size) {
            received->hash->Written(size);
            received->size += size;
        };
    }
    const FtpClient::Result result = ftp.Download(name, fd, maxBytes, observer);
    if (result == FtpClient::Result::kTooLarge) {
        problem_ = name + ": larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (result != FtpClient::Result::kDone) return result;
    if (received != nullptr) received->hash->Complete();
    return staging.Close(localName, newFileMode) ? result : FtpClient::Result::kFailed;
}

UpdateProcedure::Outcome UpdateProcedure::EndRefused(FtpClient& ftp, UpdateStaging& staging,
                                                     const std::vector<pid_t>& ended,
                                                     const std::string& agentName,
                                                     const UpdateVerifier& verifier) {
    const std::string line = verifier.failure().Describe();
    if (setup_.log != nullptr) setup_.log->Append(DailyLog::kError, "%s", Ansi(line).c_str());
    problem_ = line;
    return EndFailed(ftp, staging, ended, agentName, line);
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
    if (!agentIni.empty()) keys::Write(agentIni, keys::kShowUpdateTip, "0");
}

void UpdateProcedure::StartAgentAgain(const std::vector<pid_t>& ended,
                                      const std::string& agentName) {
    if (ended.empty()) return;
    ProcessTable::WaitForExit(ended, std::chrono::milliseconds(timing::kAgentExitWaitMs));
    setup_.open(setup_.programDir + agentName);
}

}  // namespace kestrel
