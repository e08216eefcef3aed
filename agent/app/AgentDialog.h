#pragma once

#include <QDialog>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/app/AgentRun.h"
#include "agent/app/AgentView.h"
#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;

namespace kestrel {

class GlobalHotKeys;
class DesktopWindowThread;
class UserPrompts;

// The agent's main window (template 102, caption "QV_AGENT_SNAP") on Qt: a view over the
// agent's run (AgentRun), which it owns and starts in OnInitDialog and stops in OnDestroy. It holds
// the settings form and the tray icon, and hands its buttons, hot keys, timers and the host's
// messages (over the session bus) to the run. Closing it (Esc, close box, hidden button 2) only
// hides it; "退出程序" ends the run: the window emits exitRequested, the application leaves its
// event loop and calls OnDestroy.
//
// Threading: everything here runs on the GUI thread (the window thread).
class AgentDialog : public QDialog, private AgentView {
    Q_OBJECT
  public:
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

    // Start-up and shutdown of the run. OnDestroy runs once; later calls do nothing.
    void OnInitDialog() { run_.StartUp(); }
    void OnDestroy() { run_.ShutDown(); }

    AgentRun& run() { return run_; }
    DesktopWindowThread& windowThread() { return *windowThread_; }

    // Window behaviour.
    void OnCancel();  // hide
    void OnOK();      // exit
    // Shows the window and brings it to the front: a second start of the agent asks for it.
    void BringToFront();
    void ShowAbout(bool fromButton);
    void OnTrayNotify(int event);
    void OnTrayCommand(int command);
    bool NotifyTray(TrayOperation operation, const QString& tip = QString());
    // Whether the agent's icon is in the notification area: it is while the window is hidden, so
    // a hidden window can always be found again.
    bool TrayIconShown() const;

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
    // AgentView
    bool OpenHostChannel(std::string* error) override;
    void CloseHostChannel() override;
    void InitWindow() override;
    bool RegisterHotKey(int id, HotKey key) override;
    void SetDeviceTypeNames(const std::vector<std::string>& names) override;
    void ShowSettings(const DeviceSettings& settings) override;
    SettingsFormValues FormValues() const override;
    void SetInputEnabled(bool enabled) override { setEnabled(enabled); }
    void HideLiveView() override;
    uint32_t LiveViewWindow() const override { return SnapshotCapture::kPlayWindow; }
    bool IsShown() const override { return isVisible(); }
    void Show() override { show(); }
    void Hide() override { hide(); }
    void DeleteTrayIcon() override { NotifyTray(kTrayDelete); }
    void ShowReminder(const std::string& ansiText) override;

    void BuildForm();

    CopyDataHostLink hostLink_;  // the host program's window "THIRD_AGENT_HEART"
    std::unique_ptr<DesktopWindowThread> windowThread_;
    AgentRun run_;
    std::unique_ptr<DbusWindowService> window_;  // this window on the host link
    std::unique_ptr<GlobalHotKeys> hotKeys_;
    std::map<int, QWidget*> controls_;
    QComboBox* deviceTypeCombo_ = nullptr;
    QPointer<QSystemTrayIcon> tray_;
    bool exiting_ = false;  // set by OnOK: the window hides for good, without a tray icon
};

}  // namespace kestrel
