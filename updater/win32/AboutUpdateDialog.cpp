/*
 * Shows the About box modally from its dialog template; the procedure accepts initialization and
 * leaves every closing decision to DialogFrame::EndsAboutBox.
 */
#include "updater/win32/AboutUpdateDialog.h"

#include "platform/win32/DialogFrame.h"
#include "updater/win32/UpdateResources.h"

namespace kestrel {

INT_PTR AboutUpdateDialog::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                           &AboutUpdateDialog::DialogProc, 0);
}

INT_PTR CALLBACK AboutUpdateDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // TRUE lets the system set the default keyboard focus.
    if (message == WM_INITDIALOG) return TRUE;
    return DialogFrame::EndsAboutBox(dialog, message, wParam) ? TRUE : FALSE;
}

}  // namespace kestrel
