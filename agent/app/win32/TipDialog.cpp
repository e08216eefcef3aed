/*
 * Runs the reminder box modally. The TipDialog pointer travels through DialogBoxParamW's lParam
 * into the dialog's DWLP_USER slot at WM_INITDIALOG, and later messages read it back from there.
 * Two timers drive the box: the countdown tick re-enables both buttons once it reaches zero, and
 * the auto-close timer ends the box as if OK were clicked. Every way out kills both timers before
 * EndDialog.
 */
#include "agent/app/win32/TipDialog.h"

#include "agent/app/win32/AgentResources.h"
#include "platform/Timing.h"

namespace kestrel {
namespace {

// Scales a delay from the timing table; a scaled result of 0 or less becomes 1 ms, so SetTimer
// always gets a positive delay.
UINT Delay(int ms) {
    const auto scaled = timing::Scaled(ms).count();
    return static_cast<UINT>(scaled > 0 ? scaled : 1);
}

}  // namespace

INT_PTR TipDialog::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TIP), owner,
                           &TipDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

void TipDialog::OnInitDialog(HWND dialog) {
    SetTimer(dialog, kCountdownTimer, Delay(timing::kTipCountdownTickMs), nullptr);
    SetTimer(dialog, kAutoCloseTimer, Delay(timing::kTipAutoCloseMs), nullptr);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    SetDlgItemTextW(dialog, IDC_COUNTDOWN, std::to_wstring(countdown).c_str());
    HWND message = GetDlgItem(dialog, IDC_MESSAGE);
    SetWindowTextW(message, messageText.c_str());
    SetFocus(message);
    // A start of -1 removes any selection, and EM_SCROLLCARET then brings the caret into view in
    // the message.
    SendMessageW(message, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    SendMessageW(message, EM_SCROLLCARET, 0, 0);
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TipDialog::OnCountdownTick(HWND dialog) {
    // Starting from 10, the first nine ticks show 9 down to 1; the tenth gives "0", which clears
    // the label, enables both buttons and stops this timer.
    --countdown;
    const std::wstring text = std::to_wstring(countdown);
    if (text != L"0") {
        SetDlgItemTextW(dialog, IDC_COUNTDOWN, text.c_str());
        return;
    }
    SetDlgItemTextW(dialog, IDC_COUNTDOWN, L"");
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
    KillTimer(dialog, kCountdownTimer);
}

INT_PTR CALLBACK TipDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer, hence the check
    // in WM_TIMER.
    auto* tip = reinterpret_cast<TipDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            reinterpret_cast<TipDialog*>(lParam)->OnInitDialog(dialog);
            // FALSE keeps the focus that OnInitDialog gave the message; TRUE would let the dialog
            // manager focus its first control.
            return FALSE;  // the focus is the message's
        case WM_TIMER:
            if (tip == nullptr) return FALSE;
            if (wParam == kCountdownTimer) tip->OnCountdownTick(dialog);
            // Fires even while the buttons are still disabled, and closes the box with IDOK.
            if (wParam == kAutoCloseTimer) {
                // As by the OK button.
                KillTimer(dialog, kCountdownTimer);
                KillTimer(dialog, kAutoCloseTimer);
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                KillTimer(dialog, kCountdownTimer);
                KillTimer(dialog, kAutoCloseTimer);
                // The button id, IDOK or IDCANCEL, becomes DoModal's return value.
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace kestrel
