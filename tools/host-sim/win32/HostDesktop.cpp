// host-sim's desktop on Windows: the host window is a Win32 window and the records travel as
// WM_COPYDATA.
#include "tools/host-sim/HostDesktop.h"

// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <map>

#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"

namespace kestrel::hostsim {
namespace {

DWORD mainThread = 0;

// Ctrl+C, Ctrl+Break or the console closing: the message loop ends as after Quit(0), so the
// window goes before the process does.
BOOL WINAPI OnConsoleStop(DWORD) {
    return PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
}

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size - 1));
    return utf8;
}

}  // namespace

struct HostDesktop::Impl {
    CopyDataHostLink toAgent{L"QV_AGENT_SNAP"};
    // Destroyed in the reverse order: the receiver and the thread before their window.
    std::unique_ptr<Win32Window> window;
    std::unique_ptr<CopyDataReceiver> receiver;
    std::unique_ptr<DesktopWindowThread> windowThread;
    std::map<uint32_t, std::function<void()>> timers;
    uint32_t nextTimer = 1;
};

HostDesktop::HostDesktop(int&, char**) : impl_(std::make_unique<Impl>()) {
    mainThread = GetCurrentThreadId();
    SetConsoleCtrlHandler(&OnConsoleStop, TRUE);
    // The printed lines are UTF-8; a console shows them as such (a pipe or file takes the bytes).
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) SetConsoleOutputCP(CP_UTF8);
}

HostDesktop::~HostDesktop() {
    SetConsoleCtrlHandler(&OnConsoleStop, FALSE);
}

std::vector<std::string> HostDesktop::Arguments() const {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8(words[i]));
    LocalFree(words);
    return args;
}

bool HostDesktop::OpenHostWindow(RecordHandler handler, std::string* error) {
    if (impl_->window) return true;
    auto window = Win32Window::Create(L"THIRD_AGENT_HEART", error);
    if (window == nullptr) return false;
    impl_->receiver = std::make_unique<CopyDataReceiver>(
        *window, [handler = std::move(handler)](uint32_t code, const void* data, size_t size) {
            return handler(code, std::string_view(static_cast<const char*>(data), size));
        });
    impl_->windowThread = std::make_unique<DesktopWindowThread>(*window);
    impl_->windowThread->SetTimerHandler([this](uint32_t id) {
        impl_->windowThread->StopTimer(id);
        auto it = impl_->timers.find(id);
        if (it == impl_->timers.end()) return;
        std::function<void()> fn = std::move(it->second);
        impl_->timers.erase(it);
        fn();
    });
    impl_->window = std::move(window);
    return true;
}

bool HostDesktop::SendToAgent(uint32_t code, std::string_view record, int* reply) {
    LRESULT result = 0;
    if (!impl_->toAgent.Call(code, record.data(), record.size(), &result)) return false;
    *reply = static_cast<int>(result);
    return true;
}

std::string HostDesktop::AgentWindowName() const {
    return Utf8(impl_->toAgent.Title().c_str());
}

void HostDesktop::Post(std::function<void()> fn) {
    impl_->windowThread->Post(std::move(fn));
}

bool HostDesktop::After(int ms, std::function<void()> fn) {
    const uint32_t id = impl_->nextTimer++;
    impl_->timers[id] = std::move(fn);
    if (impl_->windowThread->StartTimer(id, ms > 0 ? ms : 1)) return true;
    impl_->timers.erase(id);
    return false;
}

int HostDesktop::Run() {
    return Win32Window::RunMessageLoop();
}

void HostDesktop::Quit(int exitCode) {
    PostQuitMessage(exitCode);
}

}  // namespace kestrel::hostsim
