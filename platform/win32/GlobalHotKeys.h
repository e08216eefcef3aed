#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "platform/win32/Win32Window.h"

namespace kestrel {

// System-wide hot keys of the main window (RegisterHotKey): Ctrl+Alt+key under the agent's own
// id, reported on the window thread as WM_HOTKEY. A key that another program already holds
// cannot be registered: Register reports it and the agent carries on without it.
//
// REQUIRES: constructed, used and destroyed on the window's thread; the window outlives this
// object. Destruction gives the keys back.
class GlobalHotKeys {
  public:
    enum class Key { P, F1 };
    using Activated = std::function<void(int id)>;

    GlobalHotKeys(Win32Window& window, Activated activated);
    ~GlobalHotKeys();
    GlobalHotKeys(const GlobalHotKeys&) = delete;
    GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

    // Registers Ctrl+Alt+key under id (0 to 0xBFFF, the range of an application's hot keys).
    // Returns whether the key is now the window's; false when another window holds it or the id
    // is out of range or already in use here.
    bool Register(int id, Key key);

    // The virtual key of a Key.
    static UINT VirtualKey(Key key) { return key == Key::P ? 'P' : VK_F1; }

  private:
    Win32Window& window_;
    Activated activated_;
    int handlerToken_ = 0;
    std::vector<int> registered_;
};

}  // namespace kestrel
