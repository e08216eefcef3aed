#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "agent/app/StartBanner.h"
#include "agent/config/SettingsStore.h"
#include "agent/device/ClipRetrieval.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceNotificationRoutes.h"
#include "agent/device/SnapshotCapture.h"
#include "agent/heartbeat/Heartbeat.h"
#include "agent/pipeline/TaskPipeline.h"
#include "agent/server/TaskReporter.h"
#include "agent/server/UploadRetrier.h"
#include "agent/server/UploadSpool.h"
#include "agent/server/VersionCheck.h"
#include "platform/HostLink.h"

namespace kestrel {

class AgentView;
class UserPrompts;
class WindowThread;

// The agent's run, whatever window shows it: owns the agent's state for the whole run, starts
// the agent's work in a fixed order (StartUp) and stops it in a fixed order (ShutDown). The main
// window drives it through the AgentView it implements: it calls StartUp when it has been made,
// hands it the host program's messages, its timers, hot keys and buttons, and calls ShutDown when
// the exit command has ended its loop.
//
// Threading: every member is called on the window thread, except ArmReminder and CancelReminder
// (any thread, they post) and the accessors of the thread-safe parts.
class AgentRun {
  public:
    static constexpr uint32_t kHideTimerId = 1;
    static constexpr uint32_t kRemindTimerId = 1000;
    static constexpr int kHotKeyShowP = 1001;
    static constexpr int kHotKeyShowF1 = 1002;

    // exePath is the agent's executable; the profile file lies beside it. hostLink sends to the
    // host program's window. REQUIRES: view, windowThread, prompts and hostLink outlive the run;
    // constructed on the window thread, before any of its timers starts.
    AgentRun(const std::string& exePath, AgentView& view, WindowThread& windowThread,
             UserPrompts& prompts, HostLink& hostLink);
    // ShutDown().
    ~AgentRun();
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    // Start-up and shutdown in their fixed order. ShutDown runs once; later calls do nothing.
    // Start-up ends with the window shown.
    void StartUp();
    void ShutDown();
    bool ShutDownStarted() const { return shutDown_; }

    // What the window forwards.
    // A host message (the window's CopyData); the reply for the host.
    int OnCopyData(uint32_t code, const void* data, size_t size);
    void OnTimer(uint32_t id);
    void OnHotKey(int id);
    // Button 1010 "保存配置", and the hidden start-up: the form's values checked, made live and
    // written; a good save hides the window.
    void SaveSettings();
    // The settings from the profile file into the live settings and the form.
    void LoadSettings();

    // The version check (button 1013 "更新版本", and the last step of start-up). The server is
    // asked away from the window thread, so host messages, timers and notifications go on being
    // served meanwhile; the form takes no input until the answer is in, a check asked for while
    // one runs is dropped, and the messages and the hand-off to the updater follow on this
    // thread.
    void CheckVersion(VersionCheck::Mode mode);
    const VersionCheck& versionCheck() const { return versionCheck_; }

    // The reminder, requested from the heartbeat thread: both post to the window thread and
    // return at once. Arming (re)starts timer 1000 with the first delay and, once the timer runs,
    // makes text the reminder; cancelling stops the timer and keeps the text.
    void ArmReminder(const std::string& ansiText);
    void CancelReminder();
    uint32_t remindTimerId() const { return remindTimerId_; }
    std::string remindText() const;

    SettingsStore& settings() { return settings_; }
    TaskPipeline& pipeline() { return pipeline_; }
    DeviceAccess& device() { return device_; }
    TaskReporter& reporter() { return reporter_; }
    SnapshotCapture& capture() { return capture_; }
    std::atomic<int>& isNormal() { return isNormal_; }
    const std::string& iniPath() const { return iniPath_; }
    const std::string& exePath() const { return exePath_; }
    WindowThread& windowThread() { return windowThread_; }

  private:
    // Takes stock of the spool of failed uploads (a Debug line and a line on stderr), attaches it
    // to the reporter and starts its retries with a first round.
    void StartUploadSpool();
    // Says once at start when settings, log and updates cannot be saved: a diagnostic line, and
    // a box when the window shows.
    void CheckProgramFolder(bool windowShows);

    const std::string exePath_;
    const std::string iniPath_;
    AgentView& view_;
    WindowThread& windowThread_;
    UserPrompts& prompts_;
    HostLink& hostLink_;  // NotifyHost: the host program's window "THIRD_AGENT_HEART"
    SettingsStore settings_;
    VersionCheck versionCheck_;  // stopped in ShutDown, before the window thread goes
    // Video requests are served while the central server says the agent is normal (1).
    std::atomic<int> isNormal_{1};
    // Declared before the pipeline: the worker uses them until it has stopped.
    DeviceAccess device_{settings_};
    // Failed uploads and their retry thread; made in StartUp from the settings' bounds.
    std::unique_ptr<UploadSpool> spool_;
    std::unique_ptr<UploadRetrier> retrier_;
    TaskReporter reporter_;
    SnapshotCapture capture_;
    // Clip retrieval; created in StartUp.
    std::unique_ptr<ClipRetrieval> clip_;
    std::unique_ptr<DeviceNotificationRoutes> notifications_;  // the libraries' window messages
    TaskPipeline pipeline_{hostLink_, isNormal_};
    std::unique_ptr<Heartbeat> heartbeat_;  // host and server heartbeats, from start-up
    bool shutDown_ = false;
    StartBanner banner_;          // filled during StartUp, said before the worker starts
    uint32_t remindTimerId_ = 0;  // window thread only; 0 = no reminder pending
    mutable std::mutex remindLock_;
    std::string remindText_;  // guarded by remindLock_ (ANSI code page)
};

}  // namespace kestrel
