#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/app/StartBanner.h"
#include "agent/config/SettingsForm.h"
#include "agent/config/SettingsStore.h"
#include "agent/device/ClipRetrieval.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceNotificationWindow.h"
#include "agent/device/SnapshotCapture.h"
#include "agent/heartbeat/Heartbeat.h"
#include "agent/pipeline/TaskPipeline.h"
#include "agent/server/TaskReporter.h"
#include "agent/server/UploadRetrier.h"
#include "agent/server/UploadSpool.h"
#include "agent/server/VersionCheck.h"
#include "platform/hostlink/DbusHostLink.h"
#include "platform/hostlink/DbusWindowService.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;

namespace kestrel {

class GlobalHotKeys;
class QtWindowThread;
class UserPrompts;

// The agent's main window (template 102, caption "QV_AGENT_SNAP"). It holds the settings form,
// owns the agent's state for the whole run, starts the agent's work in OnInitDialog and stops it
// in OnDestroy. Closing it (Esc, close box, hidden button 2) only hides it; "退出程序" ends the
// run: the window emits exitRequested, the application leaves its event loop and calls
// OnDestroy.
//
// Threading: everything here runs on the GUI thread (the window thread).
class AgentDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr uint32_t kHideTimerId = 1;
    static constexpr uint32_t kRemindTimerId = 1000;
    static constexpr int kHotKeyShowP = 1001;
    static constexpr int kHotKeyShowF1 = 1002;
    static constexpr int kAboutCommand = 16;
    // Tray: icon id, callback message, menu commands, and the mouse events that matter.
    static constexpr int kTrayIconId = 128;
    static constexpr int kTrayMessage = 3024;
    static constexpr int kTrayExitCommand = 3026;
    static constexpr int kTrayOpenCommand = 3028;
    static constexpr int kLeftButtonUp = 514;
    static constexpr int kRightButtonUp = 517;
    enum TrayOperation { kTrayAdd, kTrayDelete };

    // exePath is the agent's executable; the profile file lies beside it.
    AgentDialog(const std::string& exePath, UserPrompts& prompts, QWidget* parent = nullptr);
    ~AgentDialog() override;

    // Start-up and shutdown in their fixed order. OnDestroy runs once; later calls do nothing.
    void OnInitDialog();
    void OnDestroy();

    // The version check (button 1013 "更新版本", and the last step of start-up). The server is
    // asked away from the window thread, so host messages, timers and notifications go on being
    // served meanwhile; the form takes no input until the answer is in, a check asked for while
    // one runs is dropped, and the messages and the hand-off to the updater follow on this
    // thread.
    void CheckVersion(VersionCheck::Mode mode);
    const VersionCheck& versionCheck() const { return versionCheck_; }

    // The settings form.
    void LoadSettings();
    void SaveSettings();
    SettingsFormValues FormValues() const;

    // Window behaviour.
    void OnCancel();  // hide
    void OnOK();      // exit
    // Shows the window and brings it to the front: a second start of the agent asks for it.
    void BringToFront();
    void ShowAbout(bool fromButton);
    void OnTimer(uint32_t id);
    void OnHotKey(int id);
    void OnTrayNotify(int event);
    void OnTrayCommand(int command);
    bool NotifyTray(TrayOperation operation, const QString& tip = QString());
    // Whether the agent's icon is in the notification area: it is while the window is hidden, so
    // a hidden window can always be found again.
    bool TrayIconShown() const;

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
    QtWindowThread& windowThread() { return *windowThread_; }
    // Controls by their template id (1003..1013, 1, 2, 3).
    QWidget* control(int id) const;
    QComboBox* deviceTypeCombo() const { return deviceTypeCombo_; }

    // The release date shown by the About box.
    const QString releaseDate = QStringLiteral("2015年3月6日");

  signals:
    void exitRequested();

  protected:
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void BuildForm();
    // Takes stock of the spool of failed uploads (a Debug line and a line on stderr), attaches it
    // to the reporter and starts its retries with a first round.
    void StartUploadSpool();
    // Says once at start when settings, log and updates cannot be saved: a diagnostic line, and
    // a box when the window shows.
    void CheckProgramFolder(bool windowShows);

    std::string exePath_;
    std::string iniPath_;
    UserPrompts& prompts_;
    SettingsStore settings_;
    VersionCheck versionCheck_;  // stopped in OnDestroy, before the window thread goes
    // Video requests are served while the central server says the agent is normal (1).
    std::atomic<int> isNormal_{1};
    DbusHostLink hostLink_;  // NotifyHost: the host program's window "THIRD_AGENT_HEART"
    // Declared before the pipeline: the worker uses them until it has stopped.
    DeviceAccess device_{settings_};
    // Failed uploads and their retry thread; made in OnInitDialog from the settings' bounds.
    std::unique_ptr<UploadSpool> spool_;
    std::unique_ptr<UploadRetrier> retrier_;
    TaskReporter reporter_;
    SnapshotCapture capture_{settings_, device_, prompts_,
                             [this](const AgentTask& task, int success, bool pictureTaken) {
                                 reporter_.ReportTaskResult(task, success, pictureTaken);
                             }};
    // Clip retrieval; created in OnInitDialog, once the window thread it starts timers on exists.
    std::unique_ptr<ClipRetrieval> clip_;
    std::unique_ptr<DeviceNotificationWindow> nvsWindow_;  // message 5681 of the NVSSDK library
    TaskPipeline pipeline_{hostLink_, isNormal_};
    std::unique_ptr<Heartbeat> heartbeat_;  // host and server heartbeats, from start-up step 12
    std::unique_ptr<DbusWindowService> window_;  // this window on the host link
    std::unique_ptr<QtWindowThread> windowThread_;
    std::unique_ptr<GlobalHotKeys> hotKeys_;
    std::map<int, QWidget*> controls_;
    QComboBox* deviceTypeCombo_ = nullptr;
    QPointer<QSystemTrayIcon> tray_;
    bool destroyed_ = false;
    bool exiting_ = false;
    StartBanner banner_;  // filled during OnInitDialog, said before the worker starts        // set by OnOK: the window hides for good, without a tray icon
    uint32_t remindTimerId_ = 0;  // window thread only; 0 = no reminder pending
    mutable std::mutex remindLock_;
    std::string remindText_;  // guarded by remindLock_ (ANSI code page)
};

}  // namespace kestrel
