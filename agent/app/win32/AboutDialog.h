#pragma once

#include <windows.h>

#include <string>

namespace kestrel {

// The About box (template 100): two captions and two value labels, no button; closed with Esc or
// its close box. The caller sets the values before running it.
class AboutDialog {
  public:
    std::wstring versionText;  // label 1019
    std::wstring dateText;     // label 1020

    // Runs the box modally over owner (may be null); returns how it was closed (IDCANCEL).
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace kestrel
