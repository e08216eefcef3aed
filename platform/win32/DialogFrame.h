#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/Win32Window.h"

namespace kestrel {

// What the frame of a program's main dialog does on Win32, the same for every program: the About
// entry at the end of the system menu, the program's icon in the caption and the taskbar, and
// the icon drawn when the window is minimised (or dragged, for a window without a class icon).
// REQUIRES: on the window's thread.
class DialogFrame {
  public:
    // The dialog of the program's template resource, made hidden (the template is not visible),
    // with no behaviour but the dialog manager's: its handlers come with TakeOver. Throws
    // std::runtime_error, naming the window as what ("the main window"), when it cannot be made.
    static HWND MakeFromTemplate(int resource, const std::string& what);
    // The dialog's messages taken over (Win32Window::Attach). When they cannot be, destroys
    // window and throws std::runtime_error naming it as what.
    static std::unique_ptr<Win32Window> TakeOver(HWND window, const std::string& what);

    // Icon resource of the program at the system's icon size, or at its small icon size (caption,
    // taskbar, notification area) from the icon's own picture of that size; shared, never
    // destroyed. Null when the program has no such icon.
    static HICON ProgramIcon(int resource, bool small);
    // Appends a separator and the entry command with the text of string resource stringId of the
    // program, when the string is there and not empty.
    static void AppendAboutEntry(HWND window, UINT stringId, UINT command);
    // Sets the big and the small icon (either may be null).
    static void SetIcons(HWND window, HICON big, HICON small);
    // WM_PAINT of a minimised window (icon centred on its erased background) and
    // WM_QUERYDRAGICON; true, with *result set, when it has handled message.
    static bool HandleIconMessage(HWND window, HICON icon, UINT message, LRESULT* result);
    // An About box's ending, for its dialog procedure: OK and Cancel (Enter, Esc) end it with that
    // answer, the close box as Cancel (a box without a Cancel button gets no IDCANCEL from it).
    // True when it has handled message.
    static bool EndsAboutBox(HWND box, UINT message, WPARAM wParam);
};

}  // namespace kestrel
