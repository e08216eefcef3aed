#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrel::test {

// Keys pressed and let go through the system's input (SendInput), as a user types them: the
// modifiers first, the last key last, released in the reverse order. Returns whether the system
// took every event.
bool PressKeys(const std::vector<WORD>& keys);

// Runs fn once on this thread as soon as a visible top-level window of this thread of the given
// class and caption (null: any caption) is up, including while a modal loop (a dialog box, a
// message box, a menu) runs. The window is looked for every 10 ms through a thread timer, which
// every such loop dispatches. Stops looking when destroyed.
class WhenWindowOpens {
  public:
    WhenWindowOpens(const wchar_t* className, const wchar_t* caption, std::function<void(HWND)> fn);
    ~WhenWindowOpens();
    WhenWindowOpens(const WhenWindowOpens&) = delete;
    WhenWindowOpens& operator=(const WhenWindowOpens&) = delete;

    bool Seen() const { return seen_; }

  private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD);

    std::wstring className_;
    std::wstring caption_;
    bool anyCaption_;
    std::function<void(HWND)> fn_;
    UINT_PTR timer_ = 0;
    bool seen_ = false;
};

// The text of a window, UTF-8.
std::string WindowText(HWND window);

// Saves what the screen shows of window (its whole rectangle) as a PNG file through GDI+, in the
// folder of the screenshots (KESTREL_SCREENSHOT_DIR, else "screenshots" of the build folder).
// Returns whether the file was written.
bool SaveScreenshot(HWND window, const std::string& fileName);

}  // namespace kestrel::test
