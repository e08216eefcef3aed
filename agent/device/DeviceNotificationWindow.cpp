/*
 * Receives the family 3 library's window messages from the registry on the posting thread and
 * re-posts each one to the window thread. The receiver is reached only through a shared Target
 * whose alive flag the destructor clears. For logon-done and receive-ready codes, the library's
 * record is copied before posting and rebuilt over that copy at delivery.
 */
#include "agent/device/DeviceNotificationWindow.h"

#include <cstring>
#include <string>
#include <utility>

#include "agent/device/DeviceSession.h"
#include "agent/device/vendor/nvs/Nvs.h"
#include "platform/WinMsg.h"
#include "sdk/nvs/NVSSDK.h"

namespace kestrel {

DeviceNotificationWindow::DeviceNotificationWindow(WindowThread& windowThread, Receiver receiver)
    : windowThread_(windowThread), target_(std::make_shared<Target>()) {
    target_->receiver = std::move(receiver);
    // this is the registry's context, which OnMessage casts back. If the registry refuses,
    // windowId_ stays 0 and the destructor skips unregistering.
    windowId_ = kwin_register_window(&DeviceNotificationWindow::OnMessage, this);
}

DeviceNotificationWindow::~DeviceNotificationWindow() {
    if (windowId_ != 0) kwin_unregister_window(windowId_);
    // Queued deliveries hold their own shared_ptr to Target, so it outlives this object. With
    // alive false, they return without calling the receiver.
    target_->alive.store(false);
}

void DeviceNotificationWindow::OnMessage(void* context, uint32_t window, uint32_t message,
                                         uintptr_t wparam, intptr_t lparam) {
    if (message != Nvs::kNotifyMessage) return;
    auto* self = static_cast<DeviceNotificationWindow*>(context);
    // Example: wparam 0x00020013 gives code 0x13 and status 2.
    const auto code = static_cast<uint16_t>(wparam & 0xFFFFu);
    const auto status = static_cast<uint16_t>((wparam >> 16) & 0xFFFFu);
    std::shared_ptr<Target> target = self->target_;

    if (code != Nvs::kLogonDone && code != Nvs::kRecvReady) {
        // These codes carry a plain value in lparam, so it is forwarded unchanged.
        self->windowThread_.Post([target, code, status, lparam] {
            if (target->alive.load()) target->receiver(code, status, lparam);
        });
        return;
    }

    // Copy what the record points to while the library still keeps it.
    const auto* record = reinterpret_cast<const NvsNotifyRecord*>(lparam);
    // Without a logon id there is nothing to deliver, and the message is dropped.
    if (record == nullptr || record->logonId == nullptr) return;
    const int32_t logonId = *record->logonId;
    std::string identity;
    if (record->identity != nullptr) {
        // The read is bounded to 127 bytes, the most DeviceSession keeps of an identity.
        identity.assign(record->identity,
                        strnlen(record->identity, DeviceSession::kSerialSize - 1));
    }
    self->windowThread_.Post([target, code, status, logonId, identity = std::move(identity)] {
        if (!target->alive.load()) return;
        // The rebuilt record points into this lambda's own copies and is valid only during the
        // receiver call.
        NvsNotifyRecord copy{};
        copy.identity = identity.c_str();
        copy.logonId = &logonId;
        target->receiver(code, status, reinterpret_cast<intptr_t>(&copy));
    });
}

}  // namespace kestrel
