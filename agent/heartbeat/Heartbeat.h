#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "platform/HostLink.h"

namespace kestrel {

class HttpClient;

// What the heartbeat needs from the rest of the agent. Every hook may be empty: an empty hook is
// skipped (deviceSerial then counts as "").
struct HeartbeatHooks {
    // Tries to reach the configured recorder and fills deviceSerial when it learns it; may block
    // for the length of a login attempt. Runs on the heartbeat thread.
    std::function<void()> checkDevice;
    // deviceSerial as a copy taken under the DeviceSession lock by the provider.
    std::function<std::string()> deviceSerial;
    // The reminder: the app posts each request to the window thread and returns at once; a hook
    // must never wait for the window, since shutdown joins this thread on the window thread.
    // armReminder gets the Remind text (ANSI code page).
    std::function<void(std::string text)> armReminder;
    std::function<void()> cancelReminder;
    // Asks for a retry round of the spooled uploads at the end of every pass; returns at once.
    std::function<void()> retryUploads;
};

// The heartbeat thread. Each pass:
//   1. host heartbeat: when the window "THIRD_AGENT_HEART" is present, CheckDevice while
//      deviceSerial is empty, then AgentHeartbeat (2064) with exePath (a file-system path, turned
//      into text of the ANSI code page), deviceSerial, the time and
//      1, sent synchronously; when it is missing, one Error line and nothing sent; when it is
//      there but does not handle the message (the link's time-out), one Warning line;
//   2. on every 10th pass, the first one included: ServerAddr and DeviceId re-read from section
//      General of the profile file into DeviceSettings, "Online" posted with the temp counter
//      (0, 1, 2, ...), the reply applied to isNormal and the reminder, one Debug line;
//   3. a retry round of the spooled uploads asked for (retryUploads);
//   4. a wait of Scaled(kHeartbeatWaitMs) for the stop event, measured from the end of the pass.
// The thread's HttpClient lives as long as the thread, so the server's cookies come back on every
// later "Online".
//
// Stop: heartbeatStopEvent is manual-reset. A signal during a pass is seen at the next wait, so
// the pass in progress (a slow host, CheckDevice) is finished first; a server exchange in
// progress goes on for at most the client's stop grace (a few seconds); a signal during the wait
// ends the thread at once.
//
// Threading: Start, SignalStop, Join and Stop are called from one thread (the window thread),
// never from a hook. isNormal is written only by the heartbeat thread.
// REQUIRES: host, settings, isNormal and log outlive the object.
class Heartbeat {
  public:
    Heartbeat(HostLink& host, SettingsStore& settings, std::string iniPath, std::string exePath,
              std::atomic<int>& isNormal, DailyLog& log, HeartbeatHooks hooks);
    // Stop(): signals and waits for a running thread.
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Starts the thread, once per object. False when it was started before, when the stop event
    // is already signalled, or when the thread cannot be created.
    bool Start();

    // Signals heartbeatStopEvent; returns at once. Idempotent.
    void SignalStop();
    // Waits without a time limit for the thread to end. Returns at once when the thread never
    // started or has been joined already. REQUIRES: SignalStop() before, or it waits for ever.
    void Join();
    // SignalStop() then Join().
    void Stop();

    // Whether a thread was started and has not been joined yet.
    bool Running() const { return thread_.joinable(); }

  private:
    // The thread procedure.
    void HeartbeatThread();
    // One pass's host heartbeat.
    void SendHostHeartbeat();
    // One pass's server heartbeat with the thread's client; temp is the next "Online" counter.
    void SendServerHeartbeat(HttpClient& client, uint32_t& temp);
    // Waits for the stop event at most waitMs; true when it is signalled.
    bool WaitForStop();

    HostLink& host_;
    SettingsStore& settings_;
    const std::string iniPath_;
    const std::string exePath_;  // as text in the ANSI code page
    std::atomic<int>& isNormal_;
    DailyLog& log_;
    const HeartbeatHooks hooks_;
    // Log texts in the ANSI code page, converted once.
    const std::string hostSendLine_;
    const std::string hostMissingLine_;
    const std::string hostNoAnswerLine_;
    const std::string serverSendLine_;
    const std::string passFailedFormat_;

    std::thread thread_;  // window thread only
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool heartbeatStopEvent_ = false;         // GUARDED_BY(stopMutex_); manual-reset
    std::atomic<bool> stopRequested_{false};  // the same signal, for the thread's HttpClient
};

}  // namespace kestrel
