/*
 * Shared pieces of a main dialog's Win32 frame, each a static call on a window handle.
 * MakeFromTemplate builds the dialog with a procedure that does nothing of its own, and TakeOver
 * hands its messages to Win32Window handlers. The icon, system-menu and About-box helpers are for
 * setup or for those handlers. The first two throw on failure; the rest report through their
 * return value or do nothing.
 */
#include "platform/win32/DialogFrame.h"

#include <stdexcept>

namespace kestrel {
namespace {

// The dialog procedure of a template's window. The window's behaviour is in the handlers that
// Win32Window puts before it; what they leave gets the dialog manager's default (which, for
// one, turns WM_CLOSE into button 2, IDCANCEL).
INT_PTR CALLBACK InertDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    // TRUE for WM_INITDIALOG lets the dialog manager set the default focus; FALSE for every other
    // message leaves it to default dialog processing.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

HWND DialogFrame::MakeFromTemplate(int resource, const std::string& what) {
    // The template is looked up in the running executable's own resources (module handle of null),
    // with no owner window and no init parameter.
    HWND handle = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), nullptr,
                                     &InertDialogProc, 0);
    if (handle == nullptr) {
        throw std::runtime_error(what + " cannot be made from template " +
                                 std::to_string(resource) + " (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    return handle;
}

std::unique_ptr<Win32Window> DialogFrame::TakeOver(HWND window, const std::string& what) {
    std::string error;
    std::unique_ptr<Win32Window> taken = Win32Window::Attach(window, &error);
    if (!taken) {
        // Destroyed here so a failed take-over leaves no hidden dialog behind for the caller to
        // clean up.
        DestroyWindow(window);
        throw std::runtime_error(what + " cannot be taken over: " + error);
    }
    return taken;
}

HICON DialogFrame::ProgramIcon(int resource, bool small) {
    const int width = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
    const int height = GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource),
                                         IMAGE_ICON, width, height, LR_SHARED));
}

void DialogFrame::AppendAboutEntry(HWND window, UINT stringId, UINT command) {
    HMENU systemMenu = GetSystemMenu(window, FALSE);
    // Up to 63 characters fit; LoadStringW truncates longer text and returns 0 when the string is
    // missing, which skips both appends.
    wchar_t text[64] = {};
    if (systemMenu != nullptr && LoadStringW(GetModuleHandleW(nullptr), stringId, text, 64) > 0) {
        AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(systemMenu, MF_STRING, command, text);
    }
}

void DialogFrame::SetIcons(HWND window, HICON big, HICON small) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

bool DialogFrame::HandleIconMessage(HWND window, HICON icon, UINT message, LRESULT* result) {
    if (message == WM_QUERYDRAGICON) {
        *result = reinterpret_cast<LRESULT>(icon);
        return true;
    }
    if (message != WM_PAINT || !IsIconic(window)) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(window, &client);
    // Centres the icon: with a client 36 pixels wide and an icon 32 wide, x = (36 - 32 + 1) / 2 =
    // 2.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon);
    EndPaint(window, &paint);
    *result = 0;
    return true;
}

bool DialogFrame::EndsAboutBox(HWND box, UINT message, WPARAM wParam) {
    if (message == WM_CLOSE) {
        EndDialog(box, IDCANCEL);
        return true;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(box, LOWORD(wParam));
        return true;
    }
    return false;
}

}  // namespace kestrel
