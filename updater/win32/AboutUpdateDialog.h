#pragma once

#include <windows.h>

namespace kestrel {

// The updater's About box (template 100): the icon, "update 1.0 版", a line naming the program and
// the default button "确定". Enter, Escape and the close box close it.
class AboutUpdateDialog {
  public:
    // Runs the box modally over owner (may be null); returns how it was closed (IDOK or IDCANCEL).
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace kestrel
