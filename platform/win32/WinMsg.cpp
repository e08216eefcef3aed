// Window messages between libraries and the agent on Windows: a window is a real message-only
// window of the thread that registers it, and posting is PostMessage. The handler therefore runs
// on that thread, from its message loop, after the post has returned.
#include "platform/WinMsg.h"

#include <windows.h>

namespace {

constexpr wchar_t kClassName[] = L"KestrelMessageWindow";

struct Target {
    kwin_handler handler;
    void* context;
};

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The messages a library may post: the application's own range. System messages (creation,
// destruction, timers...) are the window's business and never reach the handler.
bool PostableMessage(uint32_t message) {
    return message >= WM_USER && message <= 0xBFFF;
}

LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (PostableMessage(message)) {
        auto* target = reinterpret_cast<Target*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (target != nullptr) {
            // Ids are the low 32 bits of the handle: window handles fit in 32 bits (they are
            // shared with 32-bit programs), so the cut loses nothing.
            target->handler(target->context,
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)), message,
                            wParam, lParam);
            return 0;
        }
    } else if (message == WM_NCDESTROY) {
        delete reinterpret_cast<Target*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

ATOM WindowClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MessageWindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

// The window of an id, if it is one of ours (of this module's class) and still exists. A handle
// is sign-extended from its 32 bits, as the system does for 32-bit programs.
HWND OurWindow(uint32_t id) {
    if (id == 0) return nullptr;
    HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(id)));
    if (!IsWindow(window)) return nullptr;
    wchar_t className[64] = {};
    if (GetClassNameW(window, className, 64) == 0 || lstrcmpW(className, kClassName) != 0) {
        return nullptr;
    }
    return window;
}

}  // namespace

extern "C" {

uint32_t kwin_register_window(kwin_handler handler, void* context) {
    if (handler == nullptr || WindowClass() == 0) return 0;
    auto* target = new Target{handler, context};
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), target);
    if (window == nullptr) {
        delete target;
        return 0;
    }
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

int kwin_unregister_window(uint32_t window) {
    HWND handle = OurWindow(window);
    if (handle == nullptr) return 0;
    // Only the owning thread can destroy a window; a handler is never running on another thread.
    if (GetWindowThreadProcessId(handle, nullptr) != GetCurrentThreadId()) return 0;
    // Messages still queued for it are dropped with it.
    return DestroyWindow(handle) ? 1 : 0;
}

int kwin_post_message(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (!PostableMessage(message)) return 0;
    HWND handle = OurWindow(window);
    if (handle == nullptr) return 0;
    return PostMessageW(handle, message, wparam, lparam) ? 1 : 0;
}

int kwin_window_exists(uint32_t window) {
    return OurWindow(window) != nullptr ? 1 : 0;
}

}  // extern "C"
