// The host window as Windows has it: a hidden top-level window of the test's main thread with the
// title "THIRD_AGENT_HEART", handling WM_COPYDATA; the agent's link finds it by that title.
#include "tests/heartbeat/HostWindow.h"

#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/Win32Window.h"

namespace kestrel::test {

struct HostWindow::Parts {
    CopyDataHostLink link{L"THIRD_AGENT_HEART"};
    std::unique_ptr<Win32Window> window;
    std::unique_ptr<CopyDataReceiver> receiver;
};

HostWindow::HostWindow() : parts_(std::make_unique<Parts>()) {}

HostWindow::~HostWindow() {
    Close();
}

bool HostWindow::Usable(std::string*) const {
    return true;
}

bool HostWindow::Open(Handler handler, std::string* error) {
    parts_->window = Win32Window::Create(L"THIRD_AGENT_HEART", error);
    if (parts_->window == nullptr) return false;
    parts_->receiver = std::make_unique<CopyDataReceiver>(
        *parts_->window,
        [handler = std::move(handler)](uint32_t code, const void* data, size_t size) {
            return handler(code, data != nullptr ? std::string(static_cast<const char*>(data), size)
                                                 : std::string());
        });
    return true;
}

void HostWindow::Close() {
    parts_->receiver.reset();
    parts_->window.reset();
}

HostLink& HostWindow::AgentLink() {
    return parts_->link;
}

}  // namespace kestrel::test
