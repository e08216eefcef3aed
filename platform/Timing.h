#pragma once

#include <chrono>

namespace kestrel::timing {

// Every fixed delay of the agent lives here. Code asks for Scaled(k...) instead of using the
// number, so a test (or KESTREL_TIME_SCALE in the environment of a program under test) can run
// two minutes of heartbeats in a fraction of a second. The scale divides the delay; 1 is real time.
inline constexpr int kHeartbeatWaitMs = 120000;       // between two heartbeat passes
inline constexpr int kPassesPerServerHeartbeat = 10;  // "Online" every 10th pass (20 minutes)
inline constexpr int kRemindFirstDelayMs = 60000;     // reminder shown a minute after "Online"
inline constexpr int kRemindRepeatMs = 10800000;      // reminder repeated 3 hours after closing
inline constexpr int kTipAutoCloseMs = 10800000;      // reminder dialog closes itself after 3 hours
inline constexpr int kTipCountdownTickMs = 1000;      // reminder dialog countdown step
inline constexpr int kClipPollMs = 3000;              // progress poll of a timer-polled download
inline constexpr int kClipStallMs = 600000;         // a clip download without progress is given up
inline constexpr int kLiveViewSettleMs = 300;       // after a live view starts, before capturing
inline constexpr int kCaptureRetryFamily1Ms = 30;   // after a failed capture, families 1 and 4
inline constexpr int kCaptureRetryFamily2Ms = 100;  // after a failed capture, family 2
inline constexpr int kStreamPictureGapMs = 1000;    // after each good stream picture, family 3
inline constexpr int kVersionRetryMs = 3000;        // before the second "version" post
inline constexpr int kHttpConnectTimeoutMs = 2000;  // not scaled: a network time-out
inline constexpr int kUploadReplyBodyMs = 1000;     // an upload's reply once its status is in
inline constexpr int kUpdateFilePauseMs = 500;      // the updater's pause before each file
inline constexpr int kAgentExitWaitMs = 30000;      // not scaled: an ended agent's exit, at most
inline constexpr int kAgentKillWaitMs = 5000;       // not scaled: its exit after SIGKILL, at most
inline constexpr int kFtpConnectMs = 10000;         // an FTP connection is made within this
inline constexpr int kFtpStallMs = 60000;         // an FTP reply or transfer silent this long fails
inline constexpr int kUpdateDeadlineMs = 300000;  // a whole update run, at most

// Current divisor; at least 1. Reads KESTREL_TIME_SCALE once on first use.
double Scale();
// Tests set the divisor directly. REQUIRES: called before the threads that read it start.
void SetScale(double divisor);

// ms divided by the scale, never below 1 ms for a positive input.
std::chrono::milliseconds Scaled(int ms);

}  // namespace kestrel::timing
