/*
 * Runs one background thread. Each pass sends the host an agent heartbeat record and, every few
 * passes, posts an online heartbeat to the server and applies its reply. It then runs the
 * upload-retry hook and waits out the heartbeat interval. The thread shares isNormal_ with the
 * rest of the agent and reaches the device only through the hooks. Start creates the thread;
 * SignalStop wakes the wait and aborts a running HTTP exchange, and Join waits for the thread.
 * Stop does both. A Heartbeat that has been signalled cannot be started again.
 */
#include "agent/heartbeat/Heartbeat.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "agent/config/SettingsFile.h"
#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/OutgoingRecords.h"
#include "agent/server/HttpClient.h"
#include "agent/server/ServerProtocol.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"

namespace kestrel {

Heartbeat::Heartbeat(HostLink& host, SettingsStore& settings, std::string iniPath,
                     std::string exePath, std::atomic<int>& isNormal, DailyLog& log,
                     HeartbeatHooks hooks)
    : host_(host),
      settings_(settings),
      iniPath_(std::move(iniPath)),
      exePath_(CodePage::FileSystemToAnsi(exePath)),
      isNormal_(isNormal),
      log_(log),
      hooks_(std::move(hooks)),
      hostSendLine_(Ansi("向THIRD_AGENT_HEART窗口发送心跳")),
      hostMissingLine_(Ansi("发送心跳,未找到THIRD_AGENT_HEART窗口")),
      hostNoAnswerLine_(Ansi("发送心跳,THIRD_AGENT_HEART窗口未处理消息")),
      serverSendLine_(Ansi("向中心服务器发送心跳")),
      passFailedFormat_(Ansi("心跳处理异常,原因:%s")) {}

Heartbeat::~Heartbeat() {
    // Joins the thread before the members it uses are destroyed.
    Stop();
}

bool Heartbeat::Start() {
    // Start returns false while the thread exists, and after any SignalStop.
    if (thread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (heartbeatStopEvent_) return false;
    }
    try {
        thread_ = std::thread([this] { HeartbeatThread(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Heartbeat::SignalStop() {
    stopRequested_.store(true);  // a server exchange in progress ends within its grace
    // The flag is set under the mutex, so the waiting thread cannot check it and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(stopMutex_);
    heartbeatStopEvent_ = true;
    stopWake_.notify_all();
}

void Heartbeat::Join() {
    // Does nothing when no thread was started or it has already been joined.
    if (thread_.joinable()) thread_.join();
}

void Heartbeat::Stop() {
    SignalStop();
    Join();
}

void Heartbeat::HeartbeatThread() {
    // For the thread's life: the server's cookies persist between heartbeats.
    HttpClient client(HttpClient::CommandTimeouts());
    client.SetStopFlag(&stopRequested_);
    int pass = timing::kPassesPerServerHeartbeat;  // so the first pass sends "Online" at once
    uint32_t temp = 0;
    for (;;) {
        // A failing hook or an exhausted allocation loses that one heartbeat; the rhythm goes on.
        try {
            SendHostHeartbeat();
        } catch (const std::exception& e) {
            log_.Append(DailyLog::kError, passFailedFormat_.c_str(), e.what());
        }
        // With N as kPassesPerServerHeartbeat, the counter resets to 0 here and reaches N again
        // after N more passes, so the server hears every N passes. For N = 3, that is passes 1, 4
        // and 7.
        if (pass == timing::kPassesPerServerHeartbeat) {
            pass = 0;
            try {
                SendServerHeartbeat(client, temp);
            } catch (const std::exception& e) {
                log_.Append(DailyLog::kError, passFailedFormat_.c_str(), e.what());
            }
        }
        // Runs on every pass, after both heartbeats, whether or not they succeeded.
        if (hooks_.retryUploads) hooks_.retryUploads();
        // Returns only once stop is signalled; a wait that times out starts the next pass.
        if (WaitForStop()) return;
        ++pass;
    }
}

void Heartbeat::SendHostHeartbeat() {
    if (!host_.HostPresent()) {
        log_.Append(DailyLog::kError, "%s", hostMissingLine_.c_str());
        return;
    }
    // Without a hook the serial is empty.
    std::string serial = hooks_.deviceSerial ? hooks_.deviceSerial() : std::string();
    if (serial.empty() && hooks_.checkDevice) {
        // An empty serial triggers a device check, then the serial is read again. It can still be
        // empty afterwards, and the record is sent anyway.
        hooks_.checkDevice();
        serial = hooks_.deviceSerial ? hooks_.deviceSerial() : std::string();
    }

    const AgentHeartbeatRecord record =
        AgentHeartbeatFor(exePath_, serial, static_cast<uint32_t>(Clock::Now()));
    log_.Append(DailyLog::kDebug, "%s", hostSendLine_.c_str());
    // The window can go between the look-up and the send; Send then delivers nothing. A host that
    // is still there but did not handle the message in time is not a missing window: it cost
    // this pass the link's call time-out, which the log must show.
    if (!host_.Send(kAgentHeartbeat, &record, sizeof record)) {
        if (host_.HostPresent()) {
            log_.Append(DailyLog::kWarning, "%s", hostNoAnswerLine_.c_str());
        } else {
            log_.Append(DailyLog::kError, "%s", hostMissingLine_.c_str());
        }
    }
}

void Heartbeat::SendServerHeartbeat(HttpClient& client, uint32_t& temp) {
    std::string serverAddr;
    std::string deviceId;
    // The server address and device id are reread from the ini file every time, so edits take
    // effect at the next server heartbeat.
    SettingsFile::RereadServerKeys(iniPath_, settings_, serverAddr, deviceId);

    const std::string reply = PostOnline(client, serverAddr, deviceId, temp);
    // Counts each post that returned. This counter goes into every later post.
    ++temp;

    const OnlineReply online = ReadOnlineReply(reply);
    // Any other value leaves isNormal_ as it was.
    if (online.normal == NormalChange::kSet) {
        isNormal_.store(1);
    } else if (online.normal == NormalChange::kClear) {
        isNormal_.store(0);
    }
    if (online.remind == RemindChange::kArm) {
        // A missing hook skips the reminder change without a log line.
        if (hooks_.armReminder) hooks_.armReminder(online.remindText);
    } else if (online.remind == RemindChange::kCancel) {
        if (hooks_.cancelReminder) hooks_.cancelReminder();
    }
    log_.Append(DailyLog::kDebug, "%s", serverSendLine_.c_str());
}

bool Heartbeat::WaitForStop() {
    const auto deadline =
        std::chrono::steady_clock::now() + timing::Scaled(timing::kHeartbeatWaitMs);
    std::unique_lock<std::mutex> lock(stopMutex_);
    // The predicate also catches a stop signalled before the wait began, as well as spurious
    // wakes. It returns true when stopped and false at the deadline.
    return stopWake_.wait_until(lock, deadline, [this] { return heartbeatStopEvent_; });
}

}  // namespace kestrel
