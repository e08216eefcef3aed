#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/app/AgentRun.h"
#include "agent/app/AgentView.h"
#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/DesktopPrompts.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"

namespace kestrel {

class CopyDataReceiver;
class GlobalHotKeys;

// The agent's main window (template 102, caption "QV_AGENT_SNAP") on Win32: a view over the
// agent's run (AgentRun), which it owns, starts in OnInitDialog and stops in OnDestroy. It holds
// the settings form and the tray icon, and hands its buttons, hot keys, timers and the host's
// WM_COPYDATA to the run. Closing it (Esc, close box, hidden button 2) only hides it; "退出程序"
// (IDOK) ends the message loop (RunMessageLoop returns) and the caller then calls OnDestroy. A
// logoff (WM_ENDSESSION) runs the same shutdown before the session ends the process.
//
// The window is made hidden from its template when the object is made; the dialog manager's
// keys (Tab, Enter, Esc) need its messages to pass IsDialogMessage, which RunMessageLoop and
// PumpUntil do.
//
// Threading: made, used and destroyed on one thread, the window thread.
class AgentDialog : private AgentView {
  public:
    static constexpr UINT kAboutCommand = 16;
    // Tray: icon id, callback message, menu commands, and the mouse events that matter.
    static constexpr UINT kTrayIconId = 128;
    static constexpr UINT kTrayMessage = 3024;
    static constexpr UINT kTrayExitCommand = 3026;
    static constexpr UINT kTrayOpenCommand = 3028;
    static constexpr UINT kLeftButtonUp = WM_LBUTTONUP;
    static constexpr UINT kRightButtonUp = WM_RBUTTONUP;
    enum TrayOperation { kTrayAdd, kTrayDelete };

    // exePath is the agent's executable; the profile file lies beside it. Throws
    // std::runtime_error when the window cannot be made from its template.
    explicit AgentDialog(const std::string& exePath);
    ~AgentDialog() override;
    AgentDialog(const AgentDialog&) = delete;
    AgentDialog& operator=(const AgentDialog&) = delete;

    // Start-up and shutdown of the run. OnDestroy runs once; later calls do nothing; it also
    // destroys the window.
    void OnInitDialog() { run_.StartUp(); }
    void OnDestroy();

    // The window's loop until the exit command (or WM_QUIT); returns at once when it came
    // already.
    void RunMessageLoop();
    // The window's messages (with the dialog keys) until done() holds or timeoutMs have passed.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
    bool ExitRequested() const { return exiting_; }

    AgentRun& run() { return run_; }
    DesktopPrompts& prompts() { return prompts_; }
    DesktopWindowThread& windowThread() { return windowThread_; }
    HWND Handle() const { return handle_; }
    HWND control(int id) const { return GetDlgItem(handle_, id); }
    HICON appIcon() const { return appIcon_; }

    // Window behaviour.
    void OnCancel();  // hide
    void OnOK();      // exit
    void ShowAbout(bool fromButton);
    void OnTrayNotify(UINT event);
    void OnTrayCommand(UINT command);
    bool NotifyTray(TrayOperation operation, const std::wstring& tip = std::wstring());
    // Whether the agent's icon is in the notification area: it is while the window is hidden, so
    // a hidden window can always be found again.
    bool TrayIconShown() const { return trayShown_; }

    // The release date shown by the About box (UTF-8).
    static constexpr const char* kReleaseDate = "2015年3月6日";

  private:
    // AgentView
    bool OpenHostChannel(std::string* error) override;
    void CloseHostChannel() override;
    void InitWindow() override;
    bool RegisterHotKey(int id, HotKey key) override;
    void SetDeviceTypeNames(const std::vector<std::string>& names) override;
    void ShowSettings(const DeviceSettings& settings) override;
    SettingsFormValues FormValues() const override;
    void SetInputEnabled(bool enabled) override { EnableWindow(handle_, enabled ? TRUE : FALSE); }
    void HideLiveView() override { ShowWindow(control(1012), SW_HIDE); }
    uint32_t LiveViewWindow() const override;
    bool IsShown() const override { return IsWindowVisible(handle_) != FALSE; }
    void Show() override { ShowWindow(handle_, SW_SHOW); }
    void Hide() override { ShowWindow(handle_, SW_HIDE); }
    void DeleteTrayIcon() override { NotifyTray(kTrayDelete); }
    void ShowReminder(const std::string& ansiText) override;

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    bool OnCommand(UINT id);
    std::string ControlText(int id) const;  // in the ANSI code page
    void SetControlText(int id, const std::string& ansiText);

    HWND handle_;
    HICON appIcon_ = nullptr;    // icon 128 at the system's icon size
    HICON smallIcon_ = nullptr;  // icon 128 at the small icon size (caption, taskbar, tray)
    std::unique_ptr<Win32Window> window_;
    int handlerToken_ = 0;
    DesktopWindowThread windowThread_;
    DesktopPrompts prompts_;
    CopyDataHostLink hostLink_;  // the host program's window "THIRD_AGENT_HEART"
    AgentRun run_;
    std::unique_ptr<CopyDataReceiver> receiver_;  // this window on the host link
    std::unique_ptr<GlobalHotKeys> hotKeys_;
    bool trayShown_ = false;
    bool exiting_ = false;    // set by OnOK: the window hides for good, without a tray icon
    bool destroyed_ = false;  // OnDestroy ran
};

}  // namespace kestrel
