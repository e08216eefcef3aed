#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/Timing.h"
#include "updater/FtpClient.h"
#include "updater/UpdateSettings.h"

namespace kestrel {

class FollowingHash;

class DailyLog;
class UpdateStaging;
class UpdateVerifier;
class UpdateView;
class UserPrompts;

// One update run (RunUpdate, on the update worker thread): log in to the FTP server named by the
// command line, fetch the file list update.ini from the update folder, fetch every listed file,
// end the running agent, put the files in place and start the agent again.
//
// The agent keeps serving while the release downloads: nothing in the program folder changes
// and no agent is ended until every file has arrived, been checked and reached the disk
// (UpdateStaging), and the folder keeps room for the agent's own writes. Only then is the agent
// ended: SIGTERM, a bounded wait, SIGKILL, a bounded wait again; an agent that still runs keeps
// its files, nothing is put in place and the run ends as a failed download. So at every moment
// at most one agent runs, and one runs again at the end of every run that ended it.
//
// One run per program folder at a time (UpdaterLockName): a second one ends at once as kBusy,
// touching nothing. The whole run is bounded (Setup::deadline) besides the FTP stall bound.
//
// Endings: kUpdated (success message, agent started, session closed, window closed);
// kConnectionFailed (login failed: message, window closed, ShowUpdateTip left "1"); kNoUpdate (no
// update.ini on the server, or the release is the installed one: ShowUpdateTip "0", window left
// open); kDownloadFailed (the window's message, ShowUpdateTip "0", old files kept, agent started
// again if it was ended); kCancelled (Cancel() was called: staged files dropped, an agent that
// was not yet ended keeps running, one that was is started again, nothing shown); kBusy
// (another run holds the folder: nothing shown, nothing written). Every ending but kUpdated and
// kCancelled says its reason in the daily log and on standard error.
//
// With a publisher key in the settings, a release must also pass UpdateVerifier: update.ini's
// signature before any key of it is read; its version against the agent's stamp before the agent
// is ended; each file's size while it downloads and its SHA-256 before anything is put in place.
// A release that fails is refused as a failed download, with one Error line in the daily log
// naming the check and the file. A release of the installed version installs nothing and ends
// as kNoUpdate.
class UpdateProcedure {
  public:
    enum class Outcome {
        kUpdated,
        kConnectionFailed,
        kNoUpdate,
        kDownloadFailed,
        kCancelled,
        kBusy
    };

    static constexpr const char* kUpdateFolder = "/update/KestrelUpdate";
    static constexpr const char* kListName = "update.ini";
    // Bounds on what the server may send.
    static constexpr uint64_t kMaxListBytes = 64 * 1024;
    static constexpr uint64_t kMaxFileBytes = 1024ULL * 1024 * 1024;

    static constexpr const char* kCaption = "提示";
    static constexpr const char* kUpdatedText = "程序更新成功，请重新登录！";
    static constexpr const char* kConnectionFailedText = "更新文件失败，请稍后重试！";
    static constexpr const char* kDownloadFailedText =
        "下载文件失败，请重新启动更新或者直接下载安装包！";

    struct Setup {
        std::string programDir;      // ends with "/"
        std::string iniPath;         // the updater's own update.ini
        std::string commandLine;     // the FTP address handed over by the agent
        UpdateSettings::Values ftp;  // the FTP login and the publisher key
        // Starts the agent, or shows the program folder when the list names no agent (the shell's
        // "open"). Process::Open unless a test records the calls.
        std::function<bool(const std::string&)> open;
        // Where the run's endings and refused releases are reported; nullptr: nowhere.
        DailyLog* log = nullptr;
        // Bounds of the run (scaled when the setup is made).
        std::chrono::milliseconds connect = timing::Scaled(timing::kFtpConnectMs);
        std::chrono::milliseconds stall = timing::Scaled(timing::kFtpStallMs);
        std::chrono::milliseconds deadline = timing::Scaled(timing::kUpdateDeadlineMs);
        // How long the agent may take to end on SIGTERM, and then on SIGKILL.
        std::chrono::milliseconds agentExitWait{timing::kAgentExitWaitMs};
        std::chrono::milliseconds agentKillWait{timing::kAgentKillWaitMs};
        // Free space the program folder must keep once the release is staged, for the agent's
        // settings, log and spool writes after the swap.
        uint64_t freeSpaceReserve = 8ULL << 20;
    };

    UpdateProcedure(Setup setup, UpdateView& view, UserPrompts& prompts);
    ~UpdateProcedure();

    Outcome RunUpdate();
    // From any thread: the run stops at its next step (an FTP call in progress is aborted), drops
    // what it staged and, if it had ended the agent, starts it again.
    void Cancel();

    // Why the last run failed, for diagnostics (never a password).
    const std::string& problem() const { return problem_; }

  private:
    Outcome Run();
    Outcome EndConnectionFailed(const std::string& why);
    Outcome EndNoUpdate(FtpClient* ftp, const std::string& why);
    Outcome EndFailed(FtpClient* ftp, UpdateStaging* staging, const std::vector<ProcessId>& ended,
                      const std::string& agentName, const std::string& why, bool said = false);
    Outcome EndRefused(FtpClient& ftp, UpdateStaging& staging, const std::vector<ProcessId>& ended,
                       const std::string& agentName, const UpdateVerifier& verifier);
    // One line for the daily log (Error unless warning) and standard error.
    void Say(const std::string& text, bool warning = false);
    // What a staged file holds, for the checks of a signed release.
    struct Received {
        uint64_t size = 0;
        std::unique_ptr<FollowingHash> hash;  // Finish() once the file is on the disk
    };
    // kDone when name arrived whole and is staged as localName. With received, its size is
    // counted, and with hashed the file is hashed alongside its download and its flush.
    FtpClient::Result Fetch(FtpClient& ftp, UpdateStaging& staging, const std::string& name,
                            const std::string& localName, uint64_t maxBytes, int newFileMode,
                            Received* received = nullptr, bool hashed = false);
    // The signature check of the staged list; false on a download failure or a refusal (then
    // verifier.failure() is set and *refused is true).
    bool CheckSignature(FtpClient& ftp, UpdateStaging& staging, UpdateVerifier& verifier,
                        bool* refused);
    // The installed release: the agent's version stamp in its profile file, or the release the
    // updater recorded when that is higher; "" when there is neither.
    std::string InstalledVersion() const;
    // The pause before each file; false when cancelled meanwhile.
    bool Pause();
    void WriteShowUpdateTipZero();
    void StartAgentAgain(const std::vector<ProcessId>& ended, const std::string& agentName);

    Setup setup_;
    UpdateView& view_;
    UserPrompts& prompts_;
    std::string problem_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> cancelled_{false};
    FtpClient* ftp_ = nullptr;  // guarded by mutex_: the session Cancel() must abort
};

}  // namespace kestrel
