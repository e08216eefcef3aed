/*
 * Runs one update of the program folder on the calling thread. RunUpdate takes the per-folder lock
 * and calls Run. Run connects, fetches and checks the list, fetches every listed file into
 * UpdateStaging, flushes and checks them, and only then ends the agent and commits the staged
 * files. Each End* method is a terminal step that records problem_ and reports, discarding staging
 * and restarting an ended agent where its ending calls for it. Cancel may come from another
 * thread; it shares cancelled_, ftp_ and wake_ with Run and Pause under mutex_, and Run checks
 * cancelled_ after each step that can be aborted.
 */
#include "updater/UpdateProcedure.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "agent/config/ProfileKeys.h"
#include "agent/log/DailyLog.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/CodePage.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "updater/AgentProcesses.h"
#include "updater/FollowingHash.h"
#include "updater/FtpClient.h"
#include "updater/FtpHost.h"
#include "updater/ReleaseVersion.h"
#include "updater/UpdateList.h"
#include "updater/UpdateStaging.h"
#include "updater/UpdateVerifier.h"
#include "updater/UpdateView.h"

namespace kestrel {
namespace {

// Linux permission bits of new files (Windows: the folder's access list).
constexpr int kProgramMode = 0755;  // a new agent or updater must be executable
// This mode is used for the list and for every file that is neither the listed agent nor the
// staged updater.
constexpr int kDataMode = 0644;

}  // namespace

UpdateProcedure::UpdateProcedure(Setup setup, UpdateView& view, UserPrompts& prompts)
    : setup_(std::move(setup)), view_(view), prompts_(prompts) {}

UpdateProcedure::~UpdateProcedure() = default;

void UpdateProcedure::Cancel() {
    // The flag is set under mutex_, the same lock Run holds while registering its session, so
    // either Run sees the flag or Cancel sees ftp_. notify_all wakes a Pause that is already
    // waiting.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (ftp_ != nullptr) ftp_->Cancel();
    wake_.notify_all();
}

bool UpdateProcedure::Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate catches a Cancel that arrived before the wait began, as well as spurious
    // wakeups; the wait lasts at most the scaled per-file pause.
    wake_.wait_for(lock, timing::Scaled(timing::kUpdateFilePauseMs),
                   [this] { return cancelled_.load(); });
    return !cancelled_;
}

UpdateProcedure::Outcome UpdateProcedure::RunUpdate() {
    problem_.clear();
    // The agent's hand-off may be looking at the lock this very moment: a short wait.
    std::optional<InstanceLock> lock;
    // Up to 20 tries 10 ms apart, about 200 ms in all. Acquired and Failed both stop the loop;
    // after the twentieth AlreadyRunning the lock is reset and the run ends as kBusy.
    for (int i = 0; i < 20; ++i) {
        lock.emplace(UpdaterLockName(setup_.programDir));
        if (lock->result() != InstanceLock::Result::AlreadyRunning) break;
        lock.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!lock) {
        problem_ = "another update of " + setup_.programDir + " is running: this one ends";
        std::fprintf(stderr, "update: %s\n", problem_.c_str());
        view_.PostClose();
        return Outcome::kBusy;
    }
    // A failed lock lets the run go on with only a warning, so two runs are then not kept apart.
    if (lock->result() == InstanceLock::Result::Failed) {
        Say("no lock could be made against a second update (no private runtime folder)", true);
    }
    return Run();
}

UpdateProcedure::Outcome UpdateProcedure::Run() {
    UpdateVerifier verifier(setup_.ftp.publisherKey);
    // This is checked before any network work: with unreadable settings it is unknown whether a
    // key is required. No session or staging exists yet, hence the null pointers.
    if (setup_.ftp.unreadable) {
        return EndFailed(nullptr, nullptr, {}, {},
                         "the updater's settings (" + UpdateSettings::Path() +
                             ") cannot be read: whether releases must be signed is unknown, so "
                             "no update is installed");
    }
    Say(verifier.enabled() ? "更新：已配置发布者公钥，检查发布签名"
                           : "更新：未配置发布者公钥，不检查发布签名",
        true);
    UpdateStaging::RemoveLeftovers(setup_.programDir);

    const std::string host = FtpHost::FromCommandLine(setup_.commandLine);
    if (!FtpHost::IsUsable(host)) return EndConnectionFailed("no usable FTP host in the address");

    FtpClient::Bounds bounds;
    bounds.connect = setup_.connect;
    bounds.stall = setup_.stall;
    // The deadline is fixed here as one point in time, so it bounds the whole session rather than
    // a single wait.
    bounds.deadline = std::chrono::steady_clock::now() + setup_.deadline;
    FtpClient ftp({host, setup_.ftp.port, setup_.ftp.user, setup_.ftp.password}, bounds);
    {
        // A Cancel that came before this point has only set cancelled_, so it is applied to the
        // new session here.
        std::lock_guard<std::mutex> guard(mutex_);
        ftp_ = &ftp;
        if (cancelled_) ftp.Cancel();
    }
    // Cancel() must not reach the session once it is gone.
    struct Forget {
        UpdateProcedure* self;
        ~Forget() {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->ftp_ = nullptr;
        }
    } forget{this};

    if (!ftp.Connect()) {
        // A failure caused by Cancel ends silently as kCancelled rather than as a connection
        // failure.
        if (cancelled_) return Outcome::kCancelled;
        return EndConnectionFailed(ftp.lastError());
    }
    ftp.ChangeDirectory(kUpdateFolder);  // when missing, the login's own folder is searched
    if (!ftp.FileExists(kListName)) {
        if (cancelled_) return Outcome::kCancelled;
        // A timeout counts as a failed download; only a list that is plainly absent ends as
        // kNoUpdate.
        if (ftp.timedOut()) {
            return EndFailed(&ftp, nullptr, {}, {},
                             std::string(kListName) + ": " + ftp.lastError());
        }
        return EndNoUpdate(&ftp, "no update.ini on the server");
    }

    UpdateStaging staging(setup_.programDir);
    UpdateList list;
    std::string why;
    // The list is staged like any other file, but under its own 64 KiB cap and with no size or
    // hash tracking. It is later read from its staging path.
    if (Fetch(ftp, staging, kListName, kListName, kMaxListBytes, kDataMode) !=
        FtpClient::Result::kDone) {
        if (cancelled_) return Outcome::kCancelled;
        // problem_ holds Fetch's own reason (a staging failure or a file that is too large);
        // otherwise the session's last error is used.
        return EndFailed(
            &ftp, &staging, {}, {},
            std::string(kListName) + ": " + (problem_.empty() ? ftp.lastError() : problem_));
    }
    // The signature is checked on the staged bytes before UpdateList::Read looks at any key.
    if (verifier.enabled()) {
        bool refused = false;
        if (!CheckSignature(ftp, staging, verifier, &refused)) {
            if (refused) return EndRefused(ftp, staging, {}, {}, verifier);
            if (cancelled_) return Outcome::kCancelled;
            return EndFailed(&ftp, &staging, {}, {},
                             std::string(UpdateVerifier::kSignatureName) + ": " + ftp.lastError());
        }
    }
    const std::string listPath = staging.StagingPathOf(kListName);
    if (!UpdateList::Read(listPath, list, &why)) {
        return EndFailed(&ftp, &staging, {}, {}, "refused list: " + why);
    }
    // listedTotal stays 0 for an unsigned release, whose size is bounded only while it downloads.
    uint64_t listedTotal = 0;
    if (verifier.enabled()) {
        if (!verifier.ReadRelease(listPath, list.files)) {
            return EndRefused(ftp, staging, {}, {}, verifier);
        }
        const std::string installed = InstalledVersion();
        switch (verifier.CheckVersion(installed)) {
            case UpdateVerifier::VersionVerdict::kRefused:
                return EndRefused(ftp, staging, {}, {}, verifier);
            case UpdateVerifier::VersionVerdict::kSame:
                // A replayed list of the installed release: nothing to install.
                staging.Discard();
                return EndNoUpdate(
                    &ftp, "更新未安装：版本 " + verifier.version() + " 与已安装的版本相同");
            case UpdateVerifier::VersionVerdict::kNewer:
                break;
        }
        // These are the sizes the signed release declares. For example, files of 10, 20 and 5 MB
        // give 35 MB, which is refused against a 30 MB budget before any file is fetched.
        for (size_t i = 0; i < list.files.size(); ++i) listedTotal += verifier.ListedSize(i);
        if (listedTotal > setup_.ftp.maxDownloadBytes) {
            return EndFailed(
                &ftp, &staging, {}, {},
                "the release lists " + std::to_string(listedTotal) + " bytes, more than the " +
                    std::to_string(setup_.ftp.maxDownloadBytes) + " bytes an update may download");
        }
        // The folder needs room for the whole release plus the reserve the agent needs after the
        // swap.
        if (!UpdateStaging::HasFreeSpace(setup_.programDir,
                                         listedTotal + setup_.freeSpaceReserve)) {
            return EndFailed(&ftp, &staging, {}, {},
                             "not enough free space in " + setup_.programDir + " for the " +
                                 std::to_string(listedTotal) + " bytes of the release");
        }
    }

    // Every file is fetched while the agent still serves. A signed release says how long each
    // file is: a download stops as soon as it is longer. Each file is hashed alongside its
    // download and its flush, and the hashes are compared once every file is on the disk.
    uint64_t downloaded = 0;
    // There is one slot per listed file only when the release is signed. Unsigned files use a
    // throwaway Received, so the hash loop after the downloads runs no times.
    std::vector<Received> received(verifier.enabled() ? list.files.size() : 0);
    for (size_t i = 0; i < list.files.size(); ++i) {
        const std::string& name = list.files[i];
        const std::string localName = UpdateList::LocalNameFor(name);
        // The local name decides the mode: the listed agent and the staged updater get
        // kProgramMode.
        const bool program = localName == list.agentName ||
                             localName == Paths::ProgramFileName(UpdateList::kStagedUpdaterName);
        // left is what the overall budget still allows. A 100 MB budget with 90 MB already fetched
        // leaves 10 MB, so a file listed at 20 MB gets maxBytes 10 MB.
        const uint64_t left = setup_.ftp.maxDownloadBytes - downloaded;
        const uint64_t fileLimit =
            verifier.enabled() ? std::min(verifier.ListedSize(i), kMaxFileBytes) : kMaxFileBytes;
        const uint64_t maxBytes = std::min(fileLimit, left);
        Received plain;
        Received* into = verifier.enabled() ? &received[i] : &plain;
        // Pause comes first, so a Cancel during it yields kCancelled before any staging file is
        // opened.
        const FtpClient::Result result =
            Pause() ? Fetch(ftp, staging, name, localName, maxBytes,
                            program ? kProgramMode : kDataMode, into, verifier.enabled())
                    : FtpClient::Result::kCancelled;
        downloaded += into->size;
        if (result != FtpClient::Result::kDone) {
            // A cancelled run leaves the loop and reaches the discard below instead of reporting a
            // failure.
            if (cancelled_) break;
            // Here the total budget was the cap that applied, so the release as a whole is over
            // budget: in the 10 MB example, maxBytes equals left and is below the 20 MB file
            // limit.
            if (result == FtpClient::Result::kTooLarge && maxBytes == left && left < fileLimit) {
                return EndFailed(&ftp, &staging, {}, {},
                                 "the release is larger than the " +
                                     std::to_string(setup_.ftp.maxDownloadBytes) +
                                     " bytes an update may download");
            }
            // Otherwise a signed file ran past its own listed size, which is a refusal naming that
            // file rather than a plain failure.
            if (verifier.enabled() && result == FtpClient::Result::kTooLarge) {
                verifier.FailTooLarge(i);
                return EndRefused(ftp, staging, {}, {}, verifier);
            }
            return EndFailed(&ftp, &staging, {}, {},
                             name + ": " + (problem_.empty() ? ftp.lastError() : problem_));
        }
        // The download cap only stops files that run long, so the finished size is also checked
        // against the release's listing.
        if (verifier.enabled() && !verifier.CheckSize(i, received[i].size)) {
            return EndRefused(ftp, staging, {}, {}, verifier);
        }
    }
    // This is reached after a break from the loop or a Cancel during the last file; nothing in the
    // program folder has changed yet.
    if (cancelled_) {
        staging.Discard();
        return Outcome::kCancelled;  // the agent was never ended
    }
    // The files reach the disk before any hash is finished, so the hashes also cover what the
    // flush wrote.
    if (!staging.Flush(&why)) {
        return EndFailed(&ftp, &staging, {}, {}, "cannot write: " + why);
    }
    for (size_t i = 0; i < received.size(); ++i) {
        // Finish is called only here, after Flush; an unsigned run has an empty received and skips
        // this loop.
        if (!verifier.CheckHash(i, received[i].hash->Finish())) {
            return EndRefused(ftp, staging, {}, {}, verifier);
        }
    }
    // The hashes were built over the staged output files and are dropped before the agent is
    // ended.
    received.clear();
    // Free space is checked again once the release occupies its space, so the reserve still
    // remains.
    if (!UpdateStaging::HasFreeSpace(setup_.programDir, setup_.freeSpaceReserve)) {
        return EndFailed(
            &ftp, &staging, {}, {},
            "not enough free space left in " + setup_.programDir + " once the release is staged");
    }
    if (cancelled_) {
        staging.Discard();
        return Outcome::kCancelled;
    }

    // Everything is here: only now is the agent ended.
    std::vector<ProcessId> ended;
    // With no agent named, none is ended and ended stays empty, so no later failure restarts one.
    if (!list.agentName.empty()) {
        const AgentProcesses::Ending ending = AgentProcesses::End(
            setup_.programDir + list.agentName, setup_.agentExitWait, setup_.agentKillWait);
        ended = ending.ended;
        if (ending.forced) {
            Say("the agent did not end within " + std::to_string(setup_.agentExitWait.count()) +
                    " ms of SIGTERM and was killed",
                true);
        }
        // ended is passed on so that EndFailed starts the agent again when some process did end
        // and none still runs.
        if (!ending.gone) {
            return EndFailed(&ftp, &staging, ended, list.agentName,
                             "the agent still runs after SIGTERM and SIGKILL: nothing is put in "
                             "place");
        }
    }
    // After a Cancel that came once the agent had ended, staging is dropped, the session is closed
    // and the agent is started again before returning.
    if (cancelled_) {
        staging.Discard();
        ftp.Close();
        StartAgentAgain(ended, list.agentName);
        return Outcome::kCancelled;
    }
    // On a failed commit, EndFailed starts the ended agent again.
    if (!staging.Commit(&why)) {
        return EndFailed(&ftp, &staging, ended, list.agentName, "cannot put in place: " + why);
    }
    // A failure to record the release only warns, because the files are already in place.
    if (verifier.enabled() && !UpdateSettings::RecordInstalledVersion(verifier.version())) {
        Say("the installed release " + verifier.version() + " could not be recorded in " +
                UpdateSettings::Path(),
            true);
    }

    // Ending A: the message, the agent's start, then the session's end. The agent's own start
    // resets ShowUpdateTip.
    prompts_.Inform(kCaption, kUpdatedText, UserPrompts::Icon::None);
    // With an empty agentName this opens the program folder itself.
    setup_.open(setup_.programDir + list.agentName);
    ftp.Close();
    view_.PostClose();
    return Outcome::kUpdated;
}

bool UpdateProcedure::CheckSignature(FtpClient& ftp, UpdateStaging& staging,
                                     UpdateVerifier& verifier, bool* refused) {
    std::string signature;
    // FileExists returning false may mean absent or cancelled; when absent and not cancelled, the
    // verifier still decides, with no signature.
    const bool present = ftp.FileExists(UpdateVerifier::kSignatureName);
    if (present) {
        const FtpClient::Result result = ftp.DownloadText(UpdateVerifier::kSignatureName, signature,
                                                          UpdateVerifier::kMaxSignatureBytes);
        if (result == FtpClient::Result::kTooLarge) {
            signature.clear();  // no signature is that long: it fails the check below
        } else if (result != FtpClient::Result::kDone) {
            // A failed download is not a refusal, so *refused stays as the caller set it.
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
    // The agent's name comes from the updater's own settings file rather than the staged list, so
    // this is the version of what is installed now.
    const std::string agentIni = UpdateList::AgentProfilePath(
        setup_.programDir, UpdateList::ReadUpdateKey(setup_.iniPath, "fileName"));
    const std::string stamp =
        agentIni.empty() ? std::string() : keys::ReadText(agentIni, keys::kAgentVersionStamp);
    ReleaseVersion stamped;
    ReleaseVersion recorded;
    // Without a parseable recorded release, the stamp is returned as it is, possibly "".
    if (!ReleaseVersion::Parse(setup_.ftp.installedVersion, recorded)) return stamp;
    // The stamp wins when it parses and is not below the recorded release; a stamp that is lower
    // or does not parse gives the recorded one.
    if (ReleaseVersion::Parse(stamp, stamped) && stamped.Compare(recorded) >= 0) return stamp;
    return setup_.ftp.installedVersion;
}

FtpClient::Result UpdateProcedure::Fetch(FtpClient& ftp, UpdateStaging& staging,
                                         const std::string& name, const std::string& localName,
                                         uint64_t maxBytes, int newFileMode, Received* received,
                                         bool hashed) {
    // Each name gets its own staging file. A failure to open it is reported through problem_,
    // because the session has no error for it.
    OutputFile* file = staging.Open(localName);
    if (file == nullptr) {
        problem_ = localName + ": cannot be staged in " + setup_.programDir;
        return FtpClient::Result::kFailed;
    }
    FtpClient::Observer observer;
    if (received != nullptr) {
        // The hash follows the staged file itself, so it sees the bytes as they are written to it.
        if (hashed) received->hash = std::make_unique<FollowingHash>(*file);
        // The observer captures the pointer, so received must outlive the Download call; it lives
        // in Run's vector or on Run's stack.
        observer = [received](const char*, size_t size) {
            if (received->hash) received->hash->Written(size);
            received->size += size;
        };
    }
    const FtpClient::Result result = ftp.Download(name, *file, maxBytes, observer);
    if (result == FtpClient::Result::kTooLarge) {
        // The message names the cap that was hit, and Run uses it as the failure reason.
        problem_ = name + ": larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (result != FtpClient::Result::kDone) return result;
    // Only a whole download marks the hash complete; Finish comes later in Run, after Flush.
    if (received != nullptr && received->hash) received->hash->Complete();
    // The new file's mode is applied when the staging file is closed, and a failed close turns
    // kDone into kFailed.
    return staging.Close(localName, newFileMode) ? result : FtpClient::Result::kFailed;
}

UpdateProcedure::Outcome UpdateProcedure::EndRefused(FtpClient& ftp, UpdateStaging& staging,
                                                     const std::vector<ProcessId>& ended,
                                                     const std::string& agentName,
                                                     const UpdateVerifier& verifier) {
    // The refusal is logged once here at Error level; said=true keeps EndFailed from logging it
    // again.
    Say(verifier.failure().Describe());
    return EndFailed(&ftp, &staging, ended, agentName, verifier.failure().Describe(), true);
}

void UpdateProcedure::Say(const std::string& text, bool warning) {
    if (setup_.log != nullptr) {
        // The daily log gets the text converted by Ansi, while standard error gets it unchanged.
        setup_.log->Append(warning ? DailyLog::kWarning : DailyLog::kError, "%s",
                           Ansi(text).c_str());
    }
    std::fprintf(stderr, "update: %s\n", text.c_str());
}

UpdateProcedure::Outcome UpdateProcedure::EndConnectionFailed(const std::string& why) {
    // This ending writes no ShowUpdateTip, and nothing has been staged yet that would need
    // discarding.
    problem_ = why;
    Say("更新失败，无法登录 FTP 服务器：" + why);
    prompts_.Inform(kCaption, kConnectionFailedText, UserPrompts::Icon::None);
    view_.PostClose();
    return Outcome::kConnectionFailed;
}

UpdateProcedure::Outcome UpdateProcedure::EndNoUpdate(FtpClient* ftp, const std::string& why) {
    problem_ = why;
    Say(why, true);
    // There is no PostClose here, so the window stays open.
    if (ftp != nullptr) ftp->Close();
    WriteShowUpdateTipZero();
    return Outcome::kNoUpdate;
}

UpdateProcedure::Outcome UpdateProcedure::EndFailed(FtpClient* ftp, UpdateStaging* staging,
                                                    const std::vector<ProcessId>& ended,
                                                    const std::string& agentName,
                                                    const std::string& why, bool said) {
    problem_ = why;
    // The order is: report, window message, drop staging, reset the tip, restart an ended agent,
    // then close the session.
    if (!said) Say("更新失败，旧程序文件保留：" + why);
    view_.PostDownloadFailed();
    if (staging != nullptr) staging->Discard();
    WriteShowUpdateTipZero();
    StartAgentAgain(ended, agentName);
    if (ftp != nullptr) ftp->Close();
    return Outcome::kDownloadFailed;
}

void UpdateProcedure::WriteShowUpdateTipZero() {
    // The installed list names the agent: nothing has replaced it in this run.
    const std::string agentIni = UpdateList::AgentProfilePath(
        setup_.programDir, UpdateList::ReadUpdateKey(setup_.iniPath, "fileName"));
    // An empty or unsafe agent name gives "", and then nothing is written.
    if (!agentIni.empty()) keys::Write(agentIni, keys::kShowUpdateTip, "0");
}

void UpdateProcedure::StartAgentAgain(const std::vector<ProcessId>& ended,
                                      const std::string& agentName) {
    // Only an agent this run ended is started again; a run that never ended one starts nothing.
    if (ended.empty()) return;
    // Never a second agent: one that did not end keeps serving.
    if (AgentProcesses::IsProcessRunning(setup_.programDir + agentName)) return;
    setup_.open(setup_.programDir + agentName);
}

}  // namespace kestrel
