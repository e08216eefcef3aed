#pragma once

#include <functional>
#include <mutex>

#include "agent/config/DeviceSettings.h"

namespace kestrel {

// DeviceSettings behind settingsLock. Readers copy what they need and release the lock before any
// network or device work; writers change fields inside Update. Safe from any thread.
class SettingsStore {
  public:
    DeviceSettings Snapshot() const {
        std::lock_guard<std::mutex> lock(settingsLock_);
        return settings_;
    }
    void Update(const std::function<void(DeviceSettings&)>& change) {
        std::lock_guard<std::mutex> lock(settingsLock_);
        change(settings_);
    }

  private:
    mutable std::mutex settingsLock_;
    DeviceSettings settings_;  // guarded by settingsLock_
};

}  // namespace kestrel
