/*
 * Connects the notification window to DeviceAccess, and DeviceAccess's branches to SnapshotCapture
 * and ClipRetrieval. Destruction undoes this in reverse order.
 */
#include "agent/device/DeviceNotificationRoutes.h"

#include <utility>

#include "agent/device/ClipRetrieval.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/SnapshotCapture.h"

namespace kestrel {

DeviceNotificationRoutes::DeviceNotificationRoutes(WindowThread& windowThread, DeviceAccess& device,
                                                   SnapshotCapture& capture, ClipRetrieval& clips)
    : device_(device) {
    // Every branch is set before the window exists, so no notification finds one missing.
    DeviceNotificationHandlers handlers;
    // Each branch captures its target by reference, so capture and clips must still exist whenever
    // a branch runs.
    handlers.logonForCapture = [&capture](int32_t logonId, uint32_t key) {
        capture.OnLogonForCapture(logonId, key);
    };
    handlers.recvReady = [&capture](int32_t logonId, uint16_t status) {
        capture.OnRecvReady(logonId, status);
    };
    handlers.reportParkedCaptureFailed = [&capture](std::unique_ptr<PendingRequest> record) {
        capture.ReportParkedCaptureFailed(std::move(record));
    };
    handlers.logonForDownload = [&clips](int32_t logonId, uint32_t key) {
        clips.OnLogonForDownload(logonId, key);
    };
    handlers.transferEnded = [&clips](uint16_t code, int32_t transferId) {
        clips.OnTransferEnded(code, transferId);
    };
    device_.SetNotificationHandlers(std::move(handlers));
    // The window's receiver only forwards to DeviceAccess, which decodes the code and picks one of
    // the branches installed above.
    window_ = std::make_unique<DeviceNotificationWindow>(
        windowThread, [&device](uint16_t code, uint16_t status, intptr_t param) {
            device.OnDeviceNotification(code, status, param);
        });
}

DeviceNotificationRoutes::~DeviceNotificationRoutes() {
    // Resetting the window first makes deliveries still queued do nothing, so no branch can run
    // while or after the handlers are cleared.
    window_.reset();
    // Empty handlers leave DeviceAccess with no path into capture or clips once this object is
    // gone.
    device_.SetNotificationHandlers({});
}

}  // namespace kestrel
