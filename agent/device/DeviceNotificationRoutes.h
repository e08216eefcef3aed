#pragma once

#include <cstdint>
#include <memory>

#include "agent/device/DeviceNotificationWindow.h"
#include "platform/WindowThread.h"

namespace kestrel {

class ClipRetrieval;
class DeviceAccess;
class SnapshotCapture;

// The whole road of the libraries' window notifications inside device access: the notification
// window brings each message to DeviceAccess::OnDeviceNotification, where the family that sent it
// decodes it, and its branches continue or end the parked captures (SnapshotCapture) and clips
// (ClipRetrieval).
//
// Construct on the window thread once capture and clips exist, and hand WindowId() to
// DeviceAccess::InitLibraries. Destroy on the window thread before DeviceAccess::ReleaseAllPending:
// the window goes first (no notification runs after it), then the branches are cleared. device,
// capture and clips must outlive this object.
class DeviceNotificationRoutes {
  public:
    DeviceNotificationRoutes(WindowThread& windowThread, DeviceAccess& device,
                             SnapshotCapture& capture, ClipRetrieval& clips);
    ~DeviceNotificationRoutes();
    DeviceNotificationRoutes(const DeviceNotificationRoutes&) = delete;
    DeviceNotificationRoutes& operator=(const DeviceNotificationRoutes&) = delete;

    // The window id for DeviceAccess::InitLibraries; 0 if the registry refused the window.
    uint32_t WindowId() const { return window_->WindowId(); }

  private:
    DeviceAccess& device_;
    std::unique_ptr<DeviceNotificationWindow> window_;
};

}  // namespace kestrel
