#include "updater/win32/UpdateDialog.h"

#include <commctrl.h>

#include "platform/win32/DialogFrame.h"
#include "updater/UpdateProcedure.h"
#include "updater/win32/AboutUpdateDialog.h"
#include "updater/win32/UpdateResources.h"

namespace kestrel {
namespace {

HWND MakeWindow() {
    // The progress bar's window class comes with the common controls.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    return DialogFrame::MakeFromTemplate(IDD_UPDATE, "the update window");
}

}  // namespace

UpdateDialog::UpdateDialog(std::function<void()> startWorker)
    : handle_(MakeWindow()),
      window_(DialogFrame::TakeOver(handle_, "the update window")),
      windowThread_(*window_),
      prompts_(windowThread_, handle_),
      startWorker_(std::move(startWorker)) {
    appIcon_ = DialogFrame::ProgramIcon(IDR_MAINFRAME, false);
    smallIcon_ = DialogFrame::ProgramIcon(IDR_MAINFRAME, true);
    handlerToken_ =
        window_->AddHandler([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
            return OnMessage(message, wParam, lParam, result);
        });
}

UpdateDialog::~UpdateDialog() {
    window_->RemoveHandler(handlerToken_);
    // The window goes before the window thread and the handlers' owner, which only let go of it.
    DestroyWindow(handle_);
}

void UpdateDialog::PostDownloadFailed() {
    PostMessageW(handle_, kDownloadFailedMessage, 0, 0);
}

void UpdateDialog::PostClose() {
    PostMessageW(handle_, WM_CLOSE, 0, 0);
}

void UpdateDialog::OnInitDialog() {
    DialogFrame::AppendAboutEntry(handle_, IDS_ABOUTBOX, kAboutCommand);
    DialogFrame::SetIcons(handle_, appIcon_, smallIcon_);

    // The bar moves all the time and never shows a percentage.
    HWND progress = control(IDC_PROGRESS);
    SetWindowLongW(progress, GWL_STYLE, GetWindowLongW(progress, GWL_STYLE) | PBS_MARQUEE);
    SendMessageW(progress, PBM_SETMARQUEE, TRUE, kMarqueeIntervalMs);

    if (startWorker_) startWorker_();
}

INT_PTR UpdateDialog::DoModal() {
    if (running_ || ended_) return result_;
    running_ = true;
    OnInitDialog();
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    MSG msg;
    while (!ended_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for an outer loop
            End(IDCANCEL);
            break;
        }
        if (got == -1) {
            End(IDCANCEL);
            break;
        }
        if (!IsDialogMessageW(handle_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    running_ = false;
    ShowWindow(handle_, SW_HIDE);
    return result_;
}

void UpdateDialog::End(INT_PTR result) {
    if (ended_) return;
    ended_ = true;
    result_ = result;
    // The loop sees the flag after this message; the wake-up covers a loop that waits.
    PostMessageW(handle_, WM_NULL, 0, 0);
}

void UpdateDialog::OnDownloadFailed() {
    prompts_.Inform(UpdateProcedure::kCaption, UpdateProcedure::kDownloadFailedText,
                    UserPrompts::Icon::None);
    PostClose();
}

void UpdateDialog::ShowAbout() {
    AboutUpdateDialog about;
    about.DoModal(handle_);
}

bool UpdateDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
        case kDownloadFailedMessage:
            OnDownloadFailed();
            return true;
        case WM_COMMAND:
            // The hidden buttons, pressed by Enter and by Escape or the close box.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                End(LOWORD(wParam));
                return true;
            }
            return false;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                ShowAbout();
                return true;
            }
            return false;
        case WM_PAINT:
        case WM_QUERYDRAGICON:
            return DialogFrame::HandleIconMessage(handle_, appIcon_, message, result);
        case WM_QUERYENDSESSION:
            *result = TRUE;
            return true;
        case WM_ENDSESSION:
            // The session ends the process once this returns: the window ends as by its close
            // box, and the run is ended now.
            if (wParam != FALSE) {
                End(IDCANCEL);
                ShowWindow(handle_, SW_HIDE);
                if (sessionEnd_) sessionEnd_();
            }
            return true;
        default:
            return false;
    }
}

}  // namespace kestrel
