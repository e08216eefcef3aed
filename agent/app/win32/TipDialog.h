#pragma once

#include <windows.h>

#include <string>

namespace kestrel {

// The reminder box (template 129): shows messageText, counts down from 10 in label 1017 before
// "确定" can be clicked, and closes itself after 3 hours (both delays from the timing table, so
// tests can scale them). The hidden "取消" button is enabled together with "确定". It stays on
// top of other windows.
class TipDialog {
  public:
    static constexpr UINT_PTR kAutoCloseTimer = 1;
    static constexpr UINT_PTR kCountdownTimer = 2;

    std::wstring messageText;  // set by the caller before DoModal
    int countdown = 10;        // seconds left before the dialog may be closed with its button

    // Runs the box modally over owner (may be null); returns IDOK or IDCANCEL. The modal loop
    // goes on serving the owner's messages, timers and posted work.
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND dialog);
    void OnCountdownTick(HWND dialog);
};

}  // namespace kestrel
