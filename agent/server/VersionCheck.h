#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agent/server/HttpClient.h"
#include "agent/server/ServerProtocol.h"

namespace kestrel {

class DailyLog;
class UserPrompts;
class WindowThread;

// Asks the central server whether a newer version exists ("version") and hands over to the
// updater when one does. Two modes:
//   start-up: up to date -> ShowUpdateTip = "0"; update available -> the question (Yes: the
//             updater, No: ShowUpdateTip = "0"); no action -> nothing;
//   button:   up to date -> ShowUpdateTip = "0", then the up-to-date message; update available ->
//             the updater at once, without a question; no action -> nothing, no message.
// The server address is ServerAddr as read from the profile file for each check, with an empty
// default (the heartbeat's built-in address is never used here): an empty address fails both
// posts and the check ends silently.
//
// The exchange and the outcome are separate steps so that the window thread never waits for the
// server: Start runs the exchange on a thread of its own and the outcome (message boxes, profile
// writes, the updater) back on the window thread, one check at a time.
class VersionCheck {
  public:
    enum class Mode { kStartUp, kButton };

    // Caption and texts of the message boxes (UTF-8).
    static constexpr const char* kCaption = "提示";
    static constexpr const char* kUpdateQuestion = "检测到程序有最新版本，是否进行更新？";
    static constexpr const char* kUpToDateMessage = "当前版本已为最新版本，无需更新！";
    // The profile file's read buffer for the address: at most 199 bytes of ServerAddr are used.
    static constexpr size_t kAddressBufferSize = 200;
    // Bound of one "version" post (after a connect of at most two seconds, within it): five
    // seconds. The reply is a few hundred bytes; a server slower than that counts as no answer,
    // so a whole check (two posts and the pause between them) ends within 13 seconds.
    static constexpr int kExchangeMs = 5000;

    // iniPath: the agent's profile file; programDir: the agent's folder, ending with "/".
    // REQUIRES: prompts and log outlive the object.
    VersionCheck(std::string iniPath, std::string programDir, UserPrompts& prompts, DailyLog& log);
    // Stop().
    ~VersionCheck();
    VersionCheck(const VersionCheck&) = delete;
    VersionCheck& operator=(const VersionCheck&) = delete;

    // The whole check on the calling thread: Exchange, then Apply.
    void CheckVersion(Mode mode);

    // Starts a check: Exchange on a thread of its own, then, on the window thread, exchangeEnded
    // (may be empty) and Apply. Returns false, doing nothing, while a check is running (until its
    // Apply has returned), after Stop, or when no thread can be made.
    // REQUIRES: called on the window thread; window outlives the object.
    bool Start(Mode mode, WindowThread& window, std::function<void()> exchangeEnded = {});
    // Whether a check started by Start has not finished its Apply yet. Window thread only.
    bool Running() const { return running_; }
    // For shutdown: a check waiting for its second post gives up at once without posting, a post
    // in progress ends within about a second, and the outcome of a running check is dropped.
    // Later Starts do nothing. Window thread only; idempotent.
    void Stop();

    // The exchange: "version" posted to ServerAddr + "/catch.do?", once more after
    // Scaled(kVersionRetryMs) when the reply is empty, and the last reply read. Blocks; callable
    // from any thread, one exchange at a time.
    VersionReply Exchange();
    // The outcome of a reply in the given mode. May show a message box.
    void Apply(Mode mode, const VersionReply& reply);

    // The client bounds of one post.
    static HttpClient::Timeouts ExchangeBounds();

  private:
    // Waits the pause before the second post; false when Stop came first.
    bool PauseBeforeRetry();
    void WriteShowUpdateTipOff();

    const std::string iniPath_;
    const std::string programDir_;
    UserPrompts& prompts_;
    DailyLog& log_;

    std::thread thread_;    // window thread only
    bool running_ = false;  // window thread only
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopped_ = false;               // GUARDED_BY(stopMutex_)
    std::atomic<bool> stopFlag_{false};  // stopped_ for the client of a post in progress
};

}  // namespace kestrel
