/*
 * Asks the server at the configured ServerAddr whether a newer version exists and acts on the
 * answer. CheckVersion does it all on the calling thread. Start runs Exchange on a worker thread
 * and posts Apply, plus the exchangeEnded callback, to the window thread. Exchange tries once and,
 * after an empty reply, pauses and tries one more time. Stop sets stopFlag_ for the client and
 * stopped_ under stopMutex_, which cuts the pause short and turns a posted Apply into a no-op,
 * then joins the worker.
 */
#include "agent/server/VersionCheck.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "agent/config/ProfileKeys.h"
#include "agent/log/DailyLog.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "platform/WindowThread.h"

namespace kestrel {

VersionCheck::VersionCheck(std::string iniPath, std::string programDir, UserPrompts& prompts,
                           DailyLog& log)
    : iniPath_(std::move(iniPath)),
      programDir_(std::move(programDir)),
      prompts_(prompts),
      log_(log) {}

VersionCheck::~VersionCheck() {
    Stop();
}

HttpClient::Timeouts VersionCheck::ExchangeBounds() {
    HttpClient::Timeouts bounds = HttpClient::CommandTimeouts();
    bounds.exchangeMs = kExchangeMs;
    // Command timeouts capped at kExchangeMs for the whole exchange; the stall limit may not
    // exceed that cap.
    bounds.stallMs = std::min(bounds.stallMs, kExchangeMs);
    bounds.stopGraceMs = 0;  // at shutdown the outcome is dropped: nothing is worth waiting for
    return bounds;
}

void VersionCheck::CheckVersion(Mode mode) {
    Apply(mode, Exchange());
}

bool VersionCheck::Start(Mode mode, WindowThread& window, std::function<void()> exchangeEnded) {
    // running_ stays true from a successful Start until the posted Apply has run, so a second
    // check cannot start meanwhile.
    if (running_) return false;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopped_) return false;
    }
    // A thread whose result was already posted is joined here before thread_ is reused.
    if (thread_.joinable()) thread_.join();  // the last check's thread, already done
    try {
        // window is captured by reference and must outlive the check.
        thread_ = std::thread([this, mode, &window, ended = std::move(exchangeEnded)] {
            VersionReply reply = Exchange();
            window.Post([this, mode, reply = std::move(reply), ended] {
                {
                    std::lock_guard<std::mutex> lock(stopMutex_);
                    // A result posted after Stop is dropped: neither the callback nor Apply runs.
                    if (stopped_) return;
                }
                // The callback runs on the window thread before any prompt Apply shows.
                if (ended) ended();
                Apply(mode, reply);
                running_ = false;
            });
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Set only once the thread exists; a failed thread creation leaves running_ as it was.
    running_ = true;
    return true;
}

void VersionCheck::Stop() {
    // Set before the lock and the join so an exchange in progress ends and the join does not wait
    // for it.
    stopFlag_ = true;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopped_ = true;
    }
    stopWake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

VersionReply VersionCheck::Exchange() {
    // No built-in address here: a site without a ServerAddr of its own checks nothing.
    const std::string serverAddr =
        keys::ReadTextOr(iniPath_, keys::kServerAddr, "", kAddressBufferSize);
    HttpClient client(ExchangeBounds());
    client.SetStopFlag(&stopFlag_);
    std::string reply = PostVersion(client, serverAddr);
    // An empty reply counts as a failure and gets exactly one more try.
    if (reply.empty()) {
        // When stopped during the pause, a default VersionReply is returned without a second try.
        if (!PauseBeforeRetry()) return VersionReply{};
        reply = PostVersion(client, serverAddr);
    }
    return ReadVersionReply(reply);
}

bool VersionCheck::PauseBeforeRetry() {
    const auto deadline =
        std::chrono::steady_clock::now() + timing::Scaled(timing::kVersionRetryMs);
    std::unique_lock<std::mutex> lock(stopMutex_);
    // wait_until returns the predicate's value, so a stop gives false here and a timeout gives
    // true, which lets the second try go ahead.
    return !stopWake_.wait_until(lock, deadline, [this] { return stopped_; });
}

void VersionCheck::Apply(Mode mode, const VersionReply& reply) {
    switch (reply.outcome) {
        case VersionOutcome::kUpToDate:
            WriteShowUpdateTipOff();
            if (mode == Mode::kButton) {
                prompts_.Inform(kCaption, kUpToDateMessage, UserPrompts::Icon::None);
            }
            break;
        case VersionOutcome::kUpdateAvailable:
            // In button mode the updater starts without a question; otherwise a No turns the tip
            // off.
            if (mode == Mode::kButton || prompts_.AskYesNo(kCaption, kUpdateQuestion)) {
                StartUpdater(iniPath_, programDir_, reply.ftpAddress, log_);
            } else {
                WriteShowUpdateTipOff();
            }
            break;
        case VersionOutcome::kNoAction:
            break;
    }
}

void VersionCheck::WriteShowUpdateTipOff() {
    // The tip is turned off by writing "0" to the kShowUpdateTip key of the profile at iniPath_.
    keys::Write(iniPath_, keys::kShowUpdateTip, "0");
}

}  // namespace kestrel
