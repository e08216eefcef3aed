#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/config/SettingsStore.h"
#include "agent/device/RecorderBinding.h"
#include "agent/device/RecorderBindings.h"

namespace kestrel {

// One use of the shared login, as AcquireSession hands it out.
struct SessionUse {
    int32_t handle = -1;  // login id (family 3: logon id, the logon may still be running)
    // Users after this acquisition. With a logon that completes later (family 3): 1 = this use
    // started the logon.
    int32_t users = 0;
    RecorderBinding* binding = nullptr;  // the family whose library the handle belongs to
};

// The one recorder login all requests share, its user count and the recorder's identity text,
// all guarded by sessionLock_. The lock is held across the vendor login and logout calls, so at
// most one login or logout of the shared login runs at a time; those calls are bounded by the
// libraries' network time-outs.
//
// States: no login (handle -1, users 0) and logged in (handle >= 0, users >= 1); with family 3
// "logged in" starts when the logon is started and counts as a use from then on. There is no
// keep-alive: the last release logs out, and the next acquisition logs in anew with the settings
// of that moment. A login keeps the settings it was opened with, and is always ended through the
// library of the family that opened it.
//
// Lock order: sessionLock_ may be held while PendingRequests is locked (inside the hook of
// Acquire), never the other way round.
class DeviceSession {
  public:
    static constexpr size_t kSerialSize = 128;

    // settings and bindings must outlive the session.
    DeviceSession(const SettingsStore& settings, const RecorderBindings& bindings);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // AcquireSession: logs in with the current settings when no login is open, then counts one
    // use. Families 1 and 2 store the serial text of a successful login in the identity. Fails
    // (and changes nothing) when the login fails, when DeviceType names no family, or when the open
    // login belongs to another family than the current DeviceType (the type changed while the
    // login was in use; the next request after its last release logs in with the new family).
    //
    // whileLocked, when given, runs after a successful acquisition before the session lock is
    // released. A family 3 request that started the logon (users == 1) parks itself there, so
    // that the logon notification, which synchronises with this lock, always finds it.
    std::optional<SessionUse> Acquire(
        const std::function<void(const SessionUse&)>& whileLocked = {});

    // ReleaseSession: one use less; the last use logs out (logout of the login's family, which
    // may tell how apart) and leaves no login. A release without a use does nothing.
    void Release(LogoutKind how);

    // Current login id (-1 = none), user count and family (nullptr = no login), read under the
    // lock.
    int32_t Handle() const;
    int32_t Users() const;
    RecorderBinding* Binding() const;
    // Whether the open login is handle of binding's family. Waits for a login or logout in
    // progress.
    bool Holds(const RecorderBinding& binding, int32_t handle) const;

    // deviceSerial: copies in and out under the session lock, so no reader sees half a text.
    // Texts longer than 127 bytes are cut.
    std::string Serial() const;
    void StoreSerial(std::string_view text);

  private:
    // REQUIRES: sessionLock_ held.
    void LogoutLocked(LogoutKind how);
    void StoreSerialLocked(std::string_view text);

    const SettingsStore& settings_;
    const RecorderBindings& bindings_;

    mutable std::mutex sessionLock_;
    int32_t handle_ = -1;                  // guarded by sessionLock_
    int32_t users_ = 0;                    // guarded by sessionLock_
    RecorderBinding* binding_ = nullptr;   // guarded by sessionLock_; valid while handle_ >= 0
    char deviceSerial_[kSerialSize] = {};  // guarded by sessionLock_
};

}  // namespace kestrel
