#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/config/SettingsStore.h"
#include "agent/device/DeviceSession.h"
#include "agent/device/PendingRequests.h"
#include "agent/device/RecorderBindings.h"

namespace kestrel {

// The branches of the notifications (family 3's) that continue or end parked captures and clips.
// The capture and clip code fill them in (DeviceNotificationRoutes); a branch left empty does
// nothing (the notification is dropped and the parked request keeps waiting). All run on the
// window thread.
struct DeviceNotificationHandlers {
    // A logon done (code 7, status 0), after the clock and identity steps, when the first parked
    // request whose handle is the logon id is a PendingCapture (key = its key) ...
    std::function<void(int32_t logonId, uint32_t key)> logonForCapture;
    // ... or a NotifiedDownload.
    std::function<void(int32_t logonId, uint32_t key)> logonForDownload;
    // The receive connection ready (code 8), whatever the status. logonId is the record's.
    std::function<void(int32_t logonId, uint16_t status)> recvReady;
    // A transfer ended (codes 19 and 29); the parameter is the transfer id.
    std::function<void(uint16_t code, int32_t transferId)> transferEnded;
    // A parked capture that can no longer be served (its logon failed) and must be reported as a
    // failed capture. Receives the removed record; its use of the login has been released.
    std::function<void(std::unique_ptr<PendingRequest> record)> reportParkedCaptureFailed;
};

// Device access as the main window owns it: the family bindings (RecorderBindings), the shared
// login (DeviceSession with deviceSerial), the parked requests, the clock flag and the family 3
// stream connection, with the library start-up and shutdown steps, the device check and the
// entry point of the libraries' window notifications.
//
// Threads: the worker (AcquireSession/ReleaseSession, clock), the window thread (notifications,
// start-up, shutdown), the heartbeat (CheckDevice, DeviceSerial) and the dhnetsdk callback thread
// (PendingRequests, ReleaseSession). The object must outlive every thread and library callback
// that can reach it: destroy it after CleanupLibraries.
class DeviceAccess {
  public:
    explicit DeviceAccess(const SettingsStore& settings);
    // Runs CleanupLibraries when InitLibraries ran and it has not.
    ~DeviceAccess();
    DeviceAccess(const DeviceAccess&) = delete;
    DeviceAccess& operator=(const DeviceAccess&) = delete;

    // Start-up step 8, after the settings are read: every family's library, in the bindings'
    // start order (NET_DVR_Init; dhnetsdk ordinal 1; NorvelSdk::Init; NetClient_SetMSGHandle(5681,
    // nvsWindow, 0, 0) and NetClient_Startup). No result is checked: a library that failed shows
    // up as failing device operations. nvsWindow is the platform/WinMsg.h id of the window whose
    // messages reach OnDeviceNotification (DeviceNotificationWindow::WindowId()).
    void InitLibraries(uint32_t nvsWindow);

    // Shutdown step 6, after the worker has ended: every parked request, in key order, releases
    // its use of the login (the last one logs out with the shutdown logout of the login's family)
    // and is deleted; the map ends empty. No transfer is stopped, nothing is reported.
    void ReleaseAllPending();

    // Shutdown step 8: every family's clean-up, in the bindings' clean-up order (dhnetsdk ordinal
    // 2, NET_DVR_Cleanup, NetClient_Cleanup; NetSDK has none). Runs at most once. REQUIRES: not
    // on a dhnetsdk callback thread.
    void CleanupLibraries();

    // See DeviceSession::Acquire / Release.
    std::optional<SessionUse> AcquireSession(
        const std::function<void(const SessionUse&)>& whileLocked = {}) {
        return session_.Acquire(whileLocked);
    }
    void ReleaseSession(LogoutKind how) { session_.Release(how); }

    // The device clock, called by a capture right after its AcquireSession succeeded: while
    // clockSyncPending is set, the login's family sets it (families 1 and 2, CaptureClockTime of
    // now); success clears the flag for the rest of the run.
    void SetDeviceClockAfterLogin(const SessionUse& use);
    // The device clock on a successful logon notification of binding's family (family 3: the
    // exact local time); while pending, success clears the flag.
    void SetDeviceClockOnLogon(RecorderBinding& binding, int32_t logonId);
    bool ClockSyncPending() const { return clockSyncPending_.load(); }

    // deviceSerial, copied out under the session lock.
    std::string DeviceSerial() const { return session_.Serial(); }

    // Runs on the heartbeat thread; does not use the shared login: the current family's device
    // check (RecorderBinding::CheckDevice), whose identity text, when it brings one, becomes
    // deviceSerial; a failure changes nothing. Family 3 only starts a logon: its notification
    // stores the identity and logs that logon off. Family 4 has no identity.
    void CheckDevice();

    // A library's window notification (message 5681, family 3's), on the window thread. code and
    // status are the low and high 16 bits of the message's first parameter, param its second:
    // for codes 7 and 8 a const NvsNotifyRecord* valid for the duration of the call, for 19 and
    // 29 the transfer id. The family whose library sent it decodes it (DecodeNotification).
    //
    // Code 7 with status 0: clock (if pending), identity into deviceSerial, then the first parked
    // request whose handle is the logon id goes to its handler; with none, a logon other than the
    // shared one (the device check's) is logged off. Code 7 with another status: the logon
    // failed; every parked capture and download waiting for it is removed and releases its use
    // of the login (the last release logs off), captures go to reportParkedCaptureFailed; a
    // failed logon nobody waits for is logged off. Codes 8, 19, 29 go to their handlers. Other
    // codes are ignored.
    void OnDeviceNotification(uint16_t code, uint16_t status, intptr_t param);

    // REQUIRES: called on the window thread (where the handlers run).
    void SetNotificationHandlers(DeviceNotificationHandlers handlers);

    DeviceSession& session() { return session_; }
    PendingRequests& pending() { return pending_; }
    // The family DeviceType deviceType selects; nullptr for none. Any thread.
    RecorderBinding* BindingOf(int deviceType) const { return bindings_.ForType(deviceType); }

    // The family 3 receive connection of the current live stream; one value for the agent.
    int32_t streamConnection() const { return streamConnection_.load(); }
    void SetStreamConnection(int32_t connection) { streamConnection_.store(connection); }

  private:
    void OnEvent(RecorderBinding& binding, const DeviceEvent& event);
    void OnLogonDone(RecorderBinding& binding, int32_t logonId, const char* identity);
    void OnLogonFailed(RecorderBinding& binding, int32_t logonId);

    const SettingsStore& settings_;
    RecorderBindings bindings_;  // declared before session_, which calls them
    DeviceSession session_;
    PendingRequests pending_;
    // A lost update only costs one more clock setting, so no lock.
    std::atomic<bool> clockSyncPending_{true};
    std::atomic<int32_t> streamConnection_{0};
    DeviceNotificationHandlers handlers_;  // window thread only

    std::mutex librariesLock_;
    bool librariesInitialised_ = false;  // guarded by librariesLock_
};

}  // namespace kestrel
