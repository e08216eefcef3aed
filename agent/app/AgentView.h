#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/config/DeviceSettings.h"
#include "agent/config/SettingsForm.h"

namespace kestrel {

// What the agent's run (AgentRun) needs from its main window: the window's part of start-up, the
// host program's way in, the settings form, showing and hiding. Each window toolkit implements it
// once and forwards its clicks, hot keys, timers and host messages to the run. The window also
// gives the run its WindowThread (posted calls, window timers) and its UserPrompts (boxes).
//
// Threading: every call comes on the window thread, and none of them may wait for another
// thread of the agent (shutdown waits for those threads on the window thread).
class AgentView {
  public:
    enum class HotKey { P, F1 };  // Ctrl+Alt+P, Ctrl+Alt+F1

    virtual ~AgentView() = default;

    // The window as the host program's messages reach it (the title "QV_AGENT_SNAP"): from Open
    // on, each message goes to AgentRun::OnCopyData on the window thread; after Close none does.
    // Open returns false, with the reason in *error, when the host cannot reach the window.
    virtual bool OpenHostChannel(std::string* error) = 0;
    virtual void CloseHostChannel() = 0;

    // The window's own start-up: its icon and the "关于 Kestrel(&A)..." entry of its menu.
    virtual void InitWindow() = 0;
    // A system-wide hot key that calls AgentRun::OnHotKey(id). Returns whether it is registered.
    virtual bool RegisterHotKey(int id, HotKey key) = 0;

    // The settings form. Names and texts of the device-type list are UTF-8 and in list order;
    // the settings and the form's values are in the ANSI code page.
    virtual void SetDeviceTypeNames(const std::vector<std::string>& names) = 0;
    virtual void ShowSettings(const DeviceSettings& settings) = 0;
    virtual SettingsFormValues FormValues() const = 0;
    // The form takes input (or not, while the version check asks the server).
    virtual void SetInputEnabled(bool enabled) = 0;
    // Hides control 1012, the vendor libraries' live-view area.
    virtual void HideLiveView() = 0;
    // Control 1012 as the vendor libraries take a play window: its window handle where the
    // libraries draw into windows (a handle fits 32 bits on 64-bit Windows), else a stable id.
    virtual uint32_t LiveViewWindow() const = 0;

    // The window itself.
    virtual bool IsShown() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Removes the agent's notification-area icon (id 128) if there is one.
    virtual void DeleteTrayIcon() = 0;
    // The reminder box (TipDialog) with text (ANSI code page), modal: returns when it is closed.
    // Its modal loop goes on serving the window's messages, timers and posted calls.
    virtual void ShowReminder(const std::string& ansiText) = 0;
};

}  // namespace kestrel
