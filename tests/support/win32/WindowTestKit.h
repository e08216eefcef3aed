#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::test {

// One control of a dialog template as the window made from it must show it.
struct ExpectedControl {
    int id;
    const wchar_t* className;
    const char* text;
    DWORD styleMask;  // the bits that matter ...
    DWORD style;      // ... and their values
    int x, y, width, height;
};

// A dialog template: its caption, its size in dialog units and its controls in template order.
// Every template is a pop-up with caption, system menu and modal frame, without minimise or
// maximise box, in the font "宋体" at 9 points.
struct ExpectedTemplate {
    const char* name;
    int resource;
    const char* caption;
    int width, height;
    const ExpectedControl* controls;
    size_t count;
};

// A window of the template as the test program's resources hold it, hidden, with no behaviour;
// null when it cannot be made. The common controls' classes are registered first.
HWND FromTemplate(int resource);

// Where the dialog manager puts a template's rectangle, in the dialog's client coordinates: its
// place and its size each mapped from dialog units (MapDialogRect maps each number on its own).
RECT DialogRect(HWND dialog, int x, int y, int width, int height);

// Checks dialog against expected: caption, style, client size, font, and each child in template
// order (id, class, text, style bits, rectangle), with nothing beyond. An edit's border may be
// drawn as a sunken edge; a combo box's template height is its dropped list's; a picture (an
// icon static) takes its picture's size, so only its place is checked.
void ExpectControls(HWND dialog, const ExpectedTemplate& expected);

// ExpectControls for each of count templates, each made with FromTemplate.
void ExpectTemplates(const ExpectedTemplate* templates, size_t count);

// The captions and the control texts of count templates (an icon's resource id is no text).
std::vector<std::wstring> TemplateTexts(const ExpectedTemplate* templates, size_t count);

// Expects every character of texts to have its glyph in the font of template resource. Skips
// the test when some have none and the system's code page is not 936: Wine stands a Chinese font
// in for "宋体" only in a Chinese session.
void ExpectGlyphs(int resource, const std::vector<std::wstring>& texts);

// A logoff as the session manager tells window: WM_QUERYENDSESSION (which must be answered
// TRUE), then WM_ENDSESSION. Returns whether the window agreed and both were handled in time.
bool EndSession(HWND window);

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
