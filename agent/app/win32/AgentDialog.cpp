#include "agent/app/win32/AgentDialog.h"

#include <shellapi.h>

#include <cwchar>

#include "agent/app/win32/AboutDialog.h"
#include "agent/app/win32/AgentResources.h"
#include "agent/app/win32/TipDialog.h"
#include "agent/config/SettingsKeys.h"
#include "platform/CodePage.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/DialogFrame.h"
#include "platform/win32/GlobalHotKeys.h"
#include "platform/win32/WideText.h"

namespace kestrel {
namespace {

std::wstring FromAnsi(const std::string& ansi) {
    return Utf8ToWide(CodePage::AnsiToUtf8(ansi));
}

}  // namespace

AgentDialog::AgentDialog(const std::string& exePath)
    : handle_(DialogFrame::MakeFromTemplate(IDD_AGENT, "the main window")),
      window_(DialogFrame::TakeOver(handle_, "the main window")),
      windowThread_(*window_),
      prompts_(windowThread_, handle_),
      run_(exePath, *this, windowThread_, prompts_, hostLink_) {
    appIcon_ = DialogFrame::ProgramIcon(IDR_MAINFRAME, false);
    smallIcon_ = DialogFrame::ProgramIcon(IDR_MAINFRAME, true);
    handlerToken_ =
        window_->AddHandler([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
            return OnMessage(message, wParam, lParam, result);
        });
    // Enter presses "保存配置", which the template marks as the one default push button.
    SendMessageW(handle_, DM_SETDEFID, IDC_SAVE, 0);
}

AgentDialog::~AgentDialog() {
    OnDestroy();
    // The window goes before the window thread and the handlers' owner, which only let go of it.
    DestroyWindow(handle_);
}

void AgentDialog::OnDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    exiting_ = true;
    ShowWindow(handle_, SW_HIDE);
    NotifyTray(kTrayDelete);
    run_.ShutDown();
    hotKeys_.reset();
    receiver_.reset();
    window_->RemoveHandler(handlerToken_);
    // A shutdown from a sent message (WM_ENDSESSION) runs inside GetMessageW, which would go on
    // waiting: a posted message lets the loop see that it is over.
    PostMessageW(handle_, WM_NULL, 0, 0);
}

void AgentDialog::RunMessageLoop() {
    MSG msg;
    while (!exiting_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return;  // WM_QUIT, or no queue to read
        if (destroyed_ || !IsDialogMessageW(handle_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool AgentDialog::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return Win32Window::PumpUntil(done, timeoutMs, [this](MSG& msg) {
        return !destroyed_ && IsDialogMessageW(handle_, &msg) != FALSE;
    });
}

bool AgentDialog::OpenHostChannel(std::string* error) {
    receiver_ = std::make_unique<CopyDataReceiver>(
        *window_, [this](uint32_t code, const void* data, size_t size) {
            return run_.OnCopyData(code, data, size);
        });
    // The host finds the window by its title; a second window of that title would take its
    // messages.
    HWND first = FindWindowW(nullptr, L"QV_AGENT_SNAP");
    HWND other = first;
    while (other == handle_) other = FindWindowExW(nullptr, other, nullptr, L"QV_AGENT_SNAP");
    if (other != nullptr) {
        *error = "another window is titled QV_AGENT_SNAP and may take the host's messages";
        return false;
    }
    return true;
}

void AgentDialog::CloseHostChannel() {
    receiver_.reset();
}

void AgentDialog::InitWindow() {
    DialogFrame::AppendAboutEntry(handle_, IDS_ABOUTBOX, kAboutCommand);
    // The small icon from its own picture in the icon, not the big one shrunk.
    DialogFrame::SetIcons(handle_, appIcon_, smallIcon_);
}

bool AgentDialog::RegisterHotKey(int id, HotKey key) {
    if (!hotKeys_) {
        hotKeys_ = std::make_unique<GlobalHotKeys>(*window_,
                                                   [this](int pressed) { run_.OnHotKey(pressed); });
    }
    return hotKeys_->Register(id,
                              key == HotKey::P ? GlobalHotKeys::Key::P : GlobalHotKeys::Key::F1);
}

void AgentDialog::SetDeviceTypeNames(const std::vector<std::string>& names) {
    // Inserted at their positions: the list keeps this order although it carries the sorted
    // style.
    HWND list = control(IDC_DEVICE_TYPE);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::wstring name = Utf8ToWide(names[i]);
        SendMessageW(list, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(name.c_str()));
    }
}

uint32_t AgentDialog::LiveViewWindow() const {
    // A window handle's significant bits are its low 32, also for 64-bit programs.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control(IDC_LIVE_VIEW)));
}

std::string AgentDialog::ControlText(int id) const {
    HWND item = control(id);
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(item, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return CodePage::Utf8ToAnsi(WideToUtf8(text));
}

void AgentDialog::SetControlText(int id, const std::string& ansiText) {
    SetWindowTextW(control(id), FromAnsi(ansiText).c_str());
}

void AgentDialog::ShowSettings(const DeviceSettings& loaded) {
    SetControlText(IDC_SERVER_ADDR, loaded.ServerAddr);
    SetControlText(IDC_DEVICE_ID, loaded.DeviceId);
    // A type outside 1..4 selects nothing and stays in the record as read.
    SendMessageW(control(IDC_DEVICE_TYPE), CB_SETCURSEL,
                 loaded.DeviceType >= 1 && loaded.DeviceType <= 4 ? loaded.DeviceType - 1 : -1, 0);
    SetControlText(IDC_DEVICE_IP, loaded.DeviceIp);
    SetControlText(IDC_DEVICE_PORT, std::to_string(loaded.DevicePort));
    SetControlText(IDC_DEVICE_USER, loaded.DeviceUser);
    SetControlText(IDC_DEVICE_PWD, loaded.DevicePwd);
    SetControlText(IDC_CHANNEL_NO, std::to_string(loaded.ChannelNo));
}

SettingsFormValues AgentDialog::FormValues() const {
    SettingsFormValues form;
    form.serverAddr = ControlText(IDC_SERVER_ADDR);
    form.deviceId = ControlText(IDC_DEVICE_ID);
    form.deviceTypeIndex =
        static_cast<int>(SendMessageW(control(IDC_DEVICE_TYPE), CB_GETCURSEL, 0, 0));
    form.deviceIp = ControlText(IDC_DEVICE_IP);
    form.devicePort = ControlText(IDC_DEVICE_PORT);
    form.deviceUser = ControlText(IDC_DEVICE_USER);
    form.devicePwd = ControlText(IDC_DEVICE_PWD);
    form.channelNo = ControlText(IDC_CHANNEL_NO);
    return form;
}

void AgentDialog::ShowReminder(const std::string& ansiText) {
    TipDialog tip;
    tip.messageText = FromAnsi(ansiText);
    tip.DoModal(handle_);
}

void AgentDialog::OnCancel() {
    NotifyTray(kTrayDelete);
    Hide();
}

void AgentDialog::OnOK() {
    exiting_ = true;
    NotifyTray(kTrayDelete);
    // The loop sees the flag after this message; the wake-up covers a loop that waits.
    PostMessageW(handle_, WM_NULL, 0, 0);
}

void AgentDialog::ShowAbout(bool fromButton) {
    AboutDialog about;
    if (fromButton) {
        about.versionText = Utf8ToWide(std::string(keys::kAgentVersion) + " 版");
        about.dateText = Utf8ToWide(kReleaseDate);
    }
    about.DoModal(handle_);
}

bool AgentDialog::NotifyTray(TrayOperation operation, const std::wstring& tip) {
    // The record without the later extensions, as every system since Windows 2000 takes it.
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V1_SIZE;
    data.hWnd = handle_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = smallIcon_;
    // At most 63 characters, cut to fit.
    std::wcsncpy(data.szTip, tip.c_str(), 63);
    if (operation == kTrayDelete) {
        if (!trayShown_) return false;
        trayShown_ = false;
        return Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
    }
    // Added also when no notification area is there yet: the shell then says no, and the next
    // hide tries again.
    if (trayShown_) return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    trayShown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return trayShown_;
}

void AgentDialog::OnTrayNotify(UINT event) {
    if (event == kLeftButtonUp) {
        ShowWindow(handle_, SW_SHOWNORMAL);
    } else if (event == kRightButtonUp) {
        POINT cursor{};
        GetCursorPos(&cursor);
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, kTrayOpenCommand, L"打开主界面");
        AppendMenuW(menu, MF_STRING, kTrayExitCommand, L"退出系统");
        // Without the foreground the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(handle_);
        TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, handle_, nullptr);
        PostMessageW(handle_, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }
}

void AgentDialog::OnTrayCommand(UINT command) {
    if (command == kTrayExitCommand) {
        PostMessageW(handle_, WM_COMMAND, IDOK, 0);
        NotifyTray(kTrayDelete);
    } else if (command == kTrayOpenCommand) {
        Show();
    }
}

bool AgentDialog::OnCommand(UINT id) {
    switch (id) {
        case IDOK:
            OnOK();
            return true;
        case IDCANCEL:
            OnCancel();
            return true;
        case IDC_ABOUT:
            ShowAbout(true);
            return true;
        case IDC_SAVE:
            run_.SaveSettings();
            return true;
        case IDC_CHECK_VERSION:
            run_.CheckVersion(VersionCheck::Mode::kButton);
            return true;
        case 3025:
        case 3027:
            return true;
        case kTrayExitCommand:
        case kTrayOpenCommand:
            OnTrayCommand(id);
            return true;
        default:
            return false;
    }
}

bool AgentDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
        case WM_COMMAND:
            // Buttons and menus only; the edits' and the list's notifications go on.
            if (HIWORD(wParam) != BN_CLICKED && lParam != 0) return false;
            return OnCommand(LOWORD(wParam));
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                ShowAbout(false);
                return true;
            }
            return false;
        case WM_PAINT:
        case WM_QUERYDRAGICON:
            return DialogFrame::HandleIconMessage(handle_, appIcon_, message, result);
        case WM_SHOWWINDOW:
            // A hidden window is found again through its tray icon (a hot key may be held by
            // another program); shown, it needs none. A hide that comes with the owner's
            // minimising (lParam set) is no hide by the agent.
            if (wParam != FALSE) {
                NotifyTray(kTrayDelete);
            } else if (lParam == 0 && !exiting_ && !run_.ShutDownStarted()) {
                NotifyTray(kTrayAdd, L"截图程序");
            }
            return false;
        case kTrayMessage:
            OnTrayNotify(static_cast<UINT>(lParam));
            return true;
        case WM_QUERYENDSESSION:
            *result = TRUE;
            return true;
        case WM_ENDSESSION:
            // The session ends the process once this returns: the normal shutdown runs now.
            if (wParam != FALSE) OnDestroy();
            return true;
        default:
            return false;
    }
}

}  // namespace kestrel
