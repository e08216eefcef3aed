// The window thread of the Windows build: a hidden window of the calling thread, whose message
// loop runs posted work, window timers and the vendor libraries' posted notifications.
#include "tests/device/TestWindowThread.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"

namespace kestrel::test {

struct TestWindowThread::Parts {
    std::unique_ptr<Win32Window> window;
    std::unique_ptr<DesktopWindowThread> thread;
};

TestWindowThread::TestWindowThread() : parts_(std::make_unique<Parts>()) {
    // Titles are how windows are found, so each gets its own.
    static std::atomic<int> made{0};
    const std::wstring title = L"KestrelTestWindowThread-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++made);
    std::string error;
    parts_->window = Win32Window::Create(title, &error);
    if (!parts_->window) throw std::runtime_error("no window for the window thread: " + error);
    parts_->thread = std::make_unique<DesktopWindowThread>(*parts_->window);
    thread_ = parts_->thread.get();
}

TestWindowThread::~TestWindowThread() {
    parts_->thread.reset();  // before its window
}

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
    return Win32Window::PumpUntil(cond, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
}

}  // namespace kestrel::test
