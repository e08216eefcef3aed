#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// A top-level window of the thread that creates it: the window other programs find by its title
// (FindWindow), and the target of the messages that window timers, hot keys, posted work and
// WM_COPYDATA deliver. Either made here (Create: hidden, nothing but its handlers) or a window
// made elsewhere, such as the main dialog, whose messages it takes over (Attach). What the window
// does is added as message handlers (the window thread, CopyDataReceiver, GlobalHotKeys); a message
// no handler takes gets the default processing.
//
// Thread: created, used and destroyed on one thread, the window thread, whose message loop
// (RunMessageLoop, PumpUntil, or any modal loop such as a message box's) dispatches its messages.
// Handle() may be read from any thread.
class Win32Window {
  public:
    // Returns true when it has handled the message and set *result; false lets the next handler,
    // and finally the default processing, have it.
    using Handler =
        std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)>;

    // Creates the window titled title. Returns null, with *error (if given) saying why, when a
    // top-level window with that title already exists (another program holds it: the title is
    // how peers find the window, so it is never shared) or when the window cannot be created.
    static std::unique_ptr<Win32Window> Create(const std::wstring& title,
                                               std::string* error = nullptr);
    // Takes over the messages of a window made elsewhere, such as a dialog made from its
    // template: the handlers see each message first, and what they leave goes on to the window's
    // own procedure. The window stays its maker's: when this object goes, the window gets its
    // messages back and is not destroyed. Returns null, with *error (if given) saying why, when
    // window is no window of the calling thread.
    static std::unique_ptr<Win32Window> Attach(HWND window, std::string* error = nullptr);

    // Destroys a window it made; hands an attached window back to its own procedure.
    ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    HWND Handle() const { return handle_; }

    // Adds a handler after those already added; returns its token. REQUIRES: window thread.
    int AddHandler(Handler handler);
    // Removes a handler; unknown tokens do nothing. May be called from inside a handler.
    // REQUIRES: window thread.
    void RemoveHandler(int token);

    // Whether the caller runs on the thread that owns the window.
    bool OnWindowThread() const;

    // Runs the calling thread's message loop until WM_QUIT; returns the exit code it carries.
    static int RunMessageLoop();
    // Takes a message before it is dispatched (a dialog's keyboard handling: IsDialogMessage);
    // true when it has handled it, so it is not dispatched.
    using MessageFilter = std::function<bool(MSG& message)>;
    // Dispatches the calling thread's messages until done() holds or timeoutMs have passed;
    // returns done(). done is tested after every message and at least every 10 ms. filter, when
    // given, sees each message first.
    static bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs,
                          const MessageFilter& filter = nullptr);

  private:
    Win32Window() = default;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK AttachedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Detach();
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    struct Entry {
        int token;
        std::shared_ptr<Handler> handler;
    };
    HWND handle_ = nullptr;
    WNDPROC attachedTo_ = nullptr;  // the procedure of an attached window; null for our own
    std::vector<Entry> handlers_;
    int nextToken_ = 1;
};

}  // namespace kestrel
