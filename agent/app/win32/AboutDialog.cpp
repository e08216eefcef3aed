#include "agent/app/win32/AboutDialog.h"

#include "agent/app/win32/AgentResources.h"

namespace kestrel {

INT_PTR AboutDialog::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner,
                           &AboutDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK AboutDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* about = reinterpret_cast<const AboutDialog*>(lParam);
            SetDlgItemTextW(dialog, IDC_VERSION_TEXT, about->versionText.c_str());
            SetDlgItemTextW(dialog, IDC_DATE_TEXT, about->dateText.c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:  // no Cancel button for the dialog manager to press
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace kestrel
