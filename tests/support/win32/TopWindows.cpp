/*
 * Finds the top-level windows of a process and title, reads window text, locates a dialog window
 * by the text of one of its children, and drives it by posting a button click or sending a message
 * with a timeout. WindowsOf feeds MessageBoxOf, and every text comparison goes through TextOf.
 */
#include "tests/support/win32/TopWindows.h"

namespace kestrel::test {

std::vector<HWND> WindowsOf(DWORD pid, const wchar_t* title) {
    struct Search {
        DWORD pid;
        const wchar_t* title;
        std::vector<HWND> found;
    } search{pid, title, {}};
    // The Search record reaches the callback through LPARAM; returning TRUE walks every top-level
    // window rather than stopping at the first match.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((s->pid == 0 || owner == s->pid) &&
                (s->title == nullptr || TextOf(window) == s->title)) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TextOf(HWND window) {
    // Texts longer than 255 characters come back cut short, so a comparison against a longer title
    // never matches.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

HWND MessageBoxOf(DWORD pid, const std::wstring& text) {
    for (HWND window : WindowsOf(pid, nullptr)) {
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        // Only windows of exactly this class are searched for the text.
        if (std::wstring(className) != L"#32770") continue;
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            // A child's text is its label, so the box is found by what it says rather than by its
            // caption.
            if (TextOf(child) == text) return window;
        }
    }
    return nullptr;
}

void PressButton(HWND box, int id) {
    // Posted rather than sent, so this returns before the click is handled; lParam carries the
    // button's own handle, as a real click's notification does.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

bool SendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // SMTO_NORMAL waits up to 10000 ms; zero means the call failed or the window did not answer in
    // time.
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 10000, &result) != 0;
}

}  // namespace kestrel::test
