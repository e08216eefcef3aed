#include "updater/win32/UpdateDialog.h"

#include <commctrl.h>

#include <stdexcept>
#include <string>

#include "updater/UpdateProcedure.h"
#include "updater/win32/AboutUpdateDialog.h"
#include "updater/win32/UpdateResources.h"

namespace kestrel {
namespace {

// The dialog procedure of the template's window. The window's behaviour is in the handlers that
// Win32Window puts before it; what they leave gets the dialog manager's default (which turns
// WM_CLOSE into button 2, IDCANCEL).
INT_PTR CALLBACK UpdateDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

HWND MakeFromTemplate() {
    // The progress bar's window class comes with the common controls.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HWND handle = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE),
                                     nullptr, &UpdateDialogProc, 0);
    if (handle == nullptr) {
        throw std::runtime_error("the update window cannot be made from template 102 (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    return handle;
}

std::unique_ptr<Win32Window> AttachTo(HWND handle) {
    std::string error;
    std::unique_ptr<Win32Window> window = Win32Window::Attach(handle, &error);
    if (!window) {
        DestroyWindow(handle);
        throw std::runtime_error("the update window cannot be taken over: " + error);
    }
    return window;
}

HICON LoadAppIcon(int width, int height) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                         IMAGE_ICON, width, height, LR_SHARED));
}

}  // namespace

UpdateDialog::UpdateDialog(std::function<void()> startWorker)
    : handle_(MakeFromTemplate()),
      window_(AttachTo(handle_)),
      windowThread_(*window_),
      prompts_(windowThread_, handle_),
      startWorker_(std::move(startWorker)) {
    appIcon_ = LoadAppIcon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    smallIcon_ = LoadAppIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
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
    HMENU systemMenu = GetSystemMenu(handle_, FALSE);
    wchar_t about[64] = {};
    if (systemMenu != nullptr &&
        LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 64) > 0) {
        AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(systemMenu, MF_STRING, kAboutCommand, about);
    }
    SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon_));
    SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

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

void UpdateDialog::PaintIcon() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle_, &paint);
    SendMessageW(handle_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(handle_, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, appIcon_);
    EndPaint(handle_, &paint);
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
            if (!IsIconic(handle_)) return false;
            PaintIcon();
            return true;
        case WM_QUERYDRAGICON:
            *result = reinterpret_cast<LRESULT>(appIcon_);
            return true;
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
