/*
 * Keeps the one shared recorder login. Acquire logs in through the binding of the current
 * DeviceType when no login is open and counts a use. Release counts a use down and logs out on the
 * last one. All state, including the stored serial, is read and written under sessionLock_.
 */
#include "agent/device/DeviceSession.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"

namespace kestrel {

DeviceSession::DeviceSession(const SettingsStore& settings, const RecorderBindings& bindings)
    : settings_(settings), bindings_(bindings) {}

DeviceSession::~DeviceSession() = default;

std::optional<SessionUse> DeviceSession::Acquire(
    const std::function<void(const SessionUse&)>& whileLocked) {
    // The settings are snapshotted before locking, so the family choice and the login both use the
    // same values.
    const DeviceSettings settings = settings_.Snapshot();
    RecorderBinding* const binding = bindings_.ForType(settings.DeviceType);
    if (binding == nullptr) {
        DeviceDiagnostics::NoFamily(settings.DeviceType);
        return std::nullopt;
    }

    std::lock_guard<std::mutex> hold(sessionLock_);
    if (handle_ >= 0 && binding_ != binding) return std::nullopt;
    if (handle_ < 0) {
        const std::optional<RecorderLogin> login = binding->LogIn(settings);
        if (!login) return std::nullopt;
        // The serial is stored before the handle is checked, so a login that reports a serial but
        // no valid handle still updates the identity.
        if (login->serial) StoreSerialLocked(*login->serial);
        if (login->handle < 0) return std::nullopt;
        handle_ = login->handle;
        binding_ = binding;
        // A fresh login starts its count at 0, and the increment below makes this use the first.
        users_ = 0;
    }
    ++users_;
    SessionUse use{handle_, users_, binding_};
    // The hook runs with the lock still held, so a notification that takes this lock cannot run
    // between acquisition and parking.
    if (whileLocked) whileLocked(use);
    return use;
}

void DeviceSession::Release(LogoutKind how) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    // An unmatched release can neither drive users_ negative nor log out a closed login.
    if (users_ <= 0 || handle_ < 0) return;
    // Example: with two uses, the first release leaves 1 and the second reaches 0 and logs out
    // through binding_.
    if (--users_ == 0) LogoutLocked(how);
}

void DeviceSession::LogoutLocked(LogoutKind how) {
    binding_->LogOut(handle_, how);
    // binding_ is left as it was, but Binding() and Holds() ignore it while handle_ is -1.
    handle_ = -1;
}

int32_t DeviceSession::Handle() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return handle_;
}

int32_t DeviceSession::Users() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return users_;
}

RecorderBinding* DeviceSession::Binding() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return handle_ >= 0 ? binding_ : nullptr;
}

bool DeviceSession::Holds(const RecorderBinding& binding, int32_t handle) const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return handle_ >= 0 && handle_ == handle && binding_ == &binding;
}

std::string DeviceSession::Serial() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    // strnlen stops at the buffer's end even if no terminator were present.
    return std::string(deviceSerial_, strnlen(deviceSerial_, sizeof deviceSerial_));
}

void DeviceSession::StoreSerial(std::string_view text) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    StoreSerialLocked(text);
}

void DeviceSession::StoreSerialLocked(std::string_view text) {
    // Zeroing first leaves the tail NUL, and copying at most 127 bytes keeps the last byte as
    // terminator: a 200-byte text keeps its first 127 bytes.
    std::memset(deviceSerial_, 0, sizeof deviceSerial_);
    text.copy(deviceSerial_, sizeof deviceSerial_ - 1);
}

}  // namespace kestrel
