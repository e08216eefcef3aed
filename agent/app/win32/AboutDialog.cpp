/*
 * Runs the About box from its dialog resource and passes the object itself as the creation
 * parameter, so that the dialog procedure can fill both value labels.
 */
#include "agent/app/win32/AboutDialog.h"

#include "agent/app/win32/AgentResources.h"
#include "platform/win32/DialogFrame.h"

namespace kestrel {

INT_PTR AboutDialog::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner,
                           &AboutDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK AboutDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only WM_INITDIALOG carries the AboutDialog pointer in lParam; returning TRUE lets the system
    // give the first control the focus.
    if (message == WM_INITDIALOG) {
        const auto* about = reinterpret_cast<const AboutDialog*>(lParam);
        SetDlgItemTextW(dialog, IDC_VERSION_TEXT, about->versionText.c_str());
        SetDlgItemTextW(dialog, IDC_DATE_TEXT, about->dateText.c_str());
        return TRUE;
    }
    return DialogFrame::EndsAboutBox(dialog, message, wParam) ? TRUE : FALSE;
}

}  // namespace kestrel
