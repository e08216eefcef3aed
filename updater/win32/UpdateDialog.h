#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/win32/DesktopPrompts.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"
#include "updater/UpdateView.h"

namespace kestrel {

// The update window (template 102, caption "更新进度") on Win32: a moving (marquee) bar across
// its width and no visible button. DoModal starts the worker (startWorker) and runs the window's
// modal loop until it ends: Enter ends it as OK; Escape, the close box and a posted WM_CLOSE as
// cancel, without a question, also while a download runs. The system menu offers
// "关于 update(&A)..." (command 16), which runs the About box over it.
//
// The worker reaches it only through UpdateView (posted messages) and through prompts(), whose
// boxes it owns; the window never waits for the worker. A logoff (WM_ENDSESSION) ends the window
// as a cancel and runs the session-end hook before the session ends the process.
//
// Threading: made, run and destroyed on one thread, the window thread; PostDownloadFailed and
// PostClose may be called from any thread while the object lives.
class UpdateDialog : public UpdateView {
  public:
    // The worker's request to show the download failure (WM_USER + 111, both parameters 0).
    static constexpr UINT kDownloadFailedMessage = WM_USER + 111;
    static constexpr UINT kAboutCommand = 16;
    static constexpr UINT kMarqueeIntervalMs = 100;

    // Makes the window, hidden, from its template. Throws std::runtime_error when it cannot.
    explicit UpdateDialog(std::function<void()> startWorker);
    ~UpdateDialog() override;
    UpdateDialog(const UpdateDialog&) = delete;
    UpdateDialog& operator=(const UpdateDialog&) = delete;

    // Runs when a logoff ends the window, before WM_ENDSESSION returns: the process may be ended
    // as soon as it has.
    void SetSessionEndHook(std::function<void()> hook) { sessionEnd_ = std::move(hook); }

    // Initialises and shows the window, starts the worker, and dispatches the thread's messages
    // until the window ends; hides it then. Returns IDOK or IDCANCEL. Runs once.
    INT_PTR DoModal();

    // UpdateView; any thread.
    void PostDownloadFailed() override;
    void PostClose() override;

    HWND Handle() const { return handle_; }
    HWND control(int id) const { return GetDlgItem(handle_, id); }
    HICON appIcon() const { return appIcon_; }
    DesktopPrompts& prompts() { return prompts_; }

  private:
    void OnInitDialog();
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void OnDownloadFailed();
    void ShowAbout();
    void End(INT_PTR result);

    HWND handle_;
    HICON appIcon_ = nullptr;    // icon 128 at the system's icon size
    HICON smallIcon_ = nullptr;  // icon 128 at the small icon size (caption, taskbar)
    std::unique_ptr<Win32Window> window_;
    int handlerToken_ = 0;
    DesktopWindowThread windowThread_;
    DesktopPrompts prompts_;
    std::function<void()> startWorker_;
    std::function<void()> sessionEnd_;
    bool running_ = false;
    bool ended_ = false;
    INT_PTR result_ = IDCANCEL;
};

}  // namespace kestrel
