#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowThread.h"

namespace kestrel {

// The agent's window for the family 3 library's notifications: registers a window with the
// window-message registry (platform/WinMsg.h) and brings every message 5681 posted to it onto the
// window thread, where the receiver gets the code (low 16 bits of the first parameter), the
// status (high 16 bits) and the second parameter, as the main window's message procedure hands
// them to DeviceAccess::OnDeviceNotification. Other message numbers are not this window's and
// are dropped.
//
// The library's notification record lives only until the logon it names is ended, which another
// thread may do before the window thread gets to the message. So for codes 7 and 8 the record
// (identity text, logon id) is copied on the posting thread, and the receiver's parameter points
// to a record over that copy, valid for the duration of the call. Codes 19 and 29 carry the
// transfer id itself.
//
// Construct and destroy on the window thread. Destruction unregisters the window (waiting for a
// post in progress) and drops deliveries still queued, so the receiver's objects may go right
// after it; destroy this before the DeviceAccess it feeds.
class DeviceNotificationWindow {
  public:
    using Receiver = std::function<void(uint16_t code, uint16_t status, intptr_t param)>;

    DeviceNotificationWindow(WindowThread& windowThread, Receiver receiver);
    ~DeviceNotificationWindow();
    DeviceNotificationWindow(const DeviceNotificationWindow&) = delete;
    DeviceNotificationWindow& operator=(const DeviceNotificationWindow&) = delete;

    // The window id to hand to DeviceAccess::InitLibraries (NetClient_SetMSGHandle); 0 if the
    // registry refused the window.
    uint32_t WindowId() const { return windowId_; }

  private:
    static void OnMessage(void* context, uint32_t window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam);

    WindowThread& windowThread_;
    // Shared with every queued delivery; cleared on destruction so late deliveries do nothing.
    struct Target {
        std::atomic<bool> alive{true};
        Receiver receiver;
    };
    std::shared_ptr<Target> target_;
    uint32_t windowId_ = 0;
};

}  // namespace kestrel
