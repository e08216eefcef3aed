/*
 * Wraps one top-level window of this thread and passes its messages to handlers, in the order
 * added, until one reports a message handled. Create registers the class once and makes a new
 * window, whose WindowProc finds its object through the window's user data. Attach subclasses an
 * existing window instead, keeping the object and the old procedure in properties that
 * AttachedProc reads. The destructor destroys a created window but only unhooks an attached one.
 */
#include "platform/win32/Win32Window.h"

#include <mutex>

namespace kestrel {
namespace {

constexpr wchar_t kClassName[] = L"KestrelWindow";
// The window properties of an attached window (its user data belongs to its maker): its
// Win32Window while attached, and its own procedure.
constexpr wchar_t kAttachedProperty[] = L"KestrelWindow";
// Kept as a property so AttachedProc can still forward messages once the object has detached.
constexpr wchar_t kOwnProcedureProperty[] = L"KestrelWindowProcedure";

// Found from an address inside this code; the reference count is left unchanged, so nothing needs
// freeing.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

std::string LastErrorText(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::unique_ptr<Win32Window> Win32Window::Create(const std::wstring& title, std::string* error) {
    // Registered at most once per process; a failure is kept too, so later calls fail without
    // retrying.
    static ATOM windowClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32Window::WindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    if (windowClass == 0) {
        if (error != nullptr) *error = LastErrorText("RegisterClassExW");
        return nullptr;
    }
    if (FindWindowW(nullptr, title.c_str()) != nullptr) {
        if (error != nullptr) {
            *error = "a window with this title already exists (another program holds it)";
        }
        return nullptr;
    }
    // The object goes in lpCreateParams for WindowProc to store at WM_NCCREATE.
    std::unique_ptr<Win32Window> window(new Win32Window);
    // Not shown: a top-level window is found by its title whether visible or not.
    HWND handle = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  ThisModule(), window.get());
    if (handle == nullptr) {
        if (error != nullptr) *error = LastErrorText("CreateWindowExW");
        return nullptr;
    }
    window->handle_ = handle;
    return window;
}

std::unique_ptr<Win32Window> Win32Window::Attach(HWND handle, std::string* error) {
    if (handle == nullptr || !IsWindow(handle) ||
        GetWindowThreadProcessId(handle, nullptr) != GetCurrentThreadId()) {
        if (error != nullptr) *error = "not a window of this thread";
        return nullptr;
    }
    // Refused, since a second object would overwrite the marker property.
    if (GetPropW(handle, kAttachedProperty) != nullptr) {
        if (error != nullptr) *error = "the window is attached already";
        return nullptr;
    }
    std::unique_ptr<Win32Window> window(new Win32Window);
    if (!SetPropW(handle, kAttachedProperty, window.get())) {
        if (error != nullptr) *error = LastErrorText("SetPropW");
        return nullptr;
    }
    window->handle_ = handle;
    // The member lets Detach restore the replaced procedure; the property lets AttachedProc
    // forward to it.
    window->attachedTo_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(handle, GWLP_WNDPROC));
    SetPropW(handle, kOwnProcedureProperty, reinterpret_cast<HANDLE>(window->attachedTo_));
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::AttachedProc));
    return window;
}

// A created window is destroyed; an attached one stays with its maker and is only unhooked.
Win32Window::~Win32Window() {
    if (handle_ == nullptr) return;
    if (attachedTo_ != nullptr) {
        Detach();
    } else {
        DestroyWindow(handle_);
    }
}

void Win32Window::Detach() {
    // Restoring while another procedure sits above ours would cut that one off.
    if (GetWindowLongPtrW(handle_, GWLP_WNDPROC) ==
        reinterpret_cast<LONG_PTR>(&Win32Window::AttachedProc)) {
        SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(attachedTo_));
        RemovePropW(handle_, kOwnProcedureProperty);
    }
    // Otherwise someone has put a procedure of their own over ours since, which calls ours: it
    // stays, passing every message on to the window's own procedure.
    RemovePropW(handle_, kAttachedProperty);
    handle_ = nullptr;
}

LRESULT CALLBACK Win32Window::AttachedProc(HWND handle, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    // Read first, because Detach at WM_NCDESTROY may remove it.
    const auto own = reinterpret_cast<WNDPROC>(GetPropW(handle, kOwnProcedureProperty));
    auto* window = static_cast<Win32Window*>(GetPropW(handle, kAttachedProperty));
    LRESULT result = 0;
    if (window != nullptr) {
        const bool handled = window->Dispatch(message, wParam, lParam, &result);
        // Handlers see the last message, then the object detaches whatever they return, and the
        // original procedure still gets the message.
        if (message == WM_NCDESTROY) {
            window->Detach();
        } else if (handled) {
            return result;
        }
    }
    // If Detach left ours installed, the property is still there; this last message removes it.
    if (message == WM_NCDESTROY) RemovePropW(handle, kOwnProcedureProperty);
    return own != nullptr ? CallWindowProcW(own, handle, message, wParam, lParam)
                          : DefWindowProcW(handle, message, wParam, lParam);
}

// Tokens rise from a counter, so a removed token is not handed out again.
int Win32Window::AddHandler(Handler handler) {
    const int token = nextToken_++;
    handlers_.push_back({token, std::make_shared<Handler>(std::move(handler))});
    return token;
}

// An unknown token is ignored; a handler removed during Dispatch can still run for the current
// message.
void Win32Window::RemoveHandler(int token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->token == token) {
            handlers_.erase(it);
            return;
        }
    }
}

bool Win32Window::OnWindowThread() const {
    return GetWindowThreadProcessId(handle_, nullptr) == GetCurrentThreadId();
}

bool Win32Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // A handler may add or remove handlers (even itself): walk a snapshot, which keeps each
    // handler alive while it runs.
    const std::vector<Entry> snapshot = handlers_;
    // The first handler returning true ends the walk; what it wrote to result is returned.
    for (const Entry& entry : snapshot) {
        if ((*entry.handler)(message, wParam, lParam, result)) return true;
    }
    return false;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages sent before WM_NCCREATE find no user data and get default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(handle, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (window != nullptr && message != WM_NCCREATE) {
        LRESULT result = 0;
        if (window->Dispatch(message, wParam, lParam, &result)) return result;
        if (message == WM_NCDESTROY) {
            // Cleared so the destructor does not call DestroyWindow on a window that is gone.
            SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
            window->handle_ = nullptr;
        }
    }
    // Closing the window (Alt+F4, WM_CLOSE from outside) does not destroy it: its owner does.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(handle, message, wParam, lParam);
}

int Win32Window::RunMessageLoop() {
    MSG msg;
    BOOL got;
    // 0 means WM_QUIT, whose exit code is returned; -1 means an error.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) return -1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

bool Win32Window::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs,
                            const MessageFilter& filter) {
    // With timeoutMs 0 the queue is emptied once before giving up.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A quit ends the pump at once, reporting done as it stands.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
                return done();
            }
            // A filter returning true swallows the message.
            if (!filter || !filter(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (done()) return true;
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        // At most 10 ms, so done is polled even without messages: with 25 ms left it waits 10,
        // with 4 left it waits 4.
        const DWORD wait = static_cast<DWORD>(end - now < 10 ? end - now : 10);
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace kestrel
