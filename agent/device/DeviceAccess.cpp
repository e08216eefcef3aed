#include "agent/device/DeviceAccess.h"

#include <cstring>
#include <utility>

#include "agent/device/DeviceClock.h"
#include "agent/device/DeviceDiagnostics.h"
#include "agent/device/vendor/dhnet/DhNet.h"
#include "agent/device/vendor/hcnet/HcNet.h"
#include "agent/device/vendor/nvs/Nvs.h"
#include "platform/Clock.h"
#include "sdk/nvs/NVSSDK.h"

namespace kestrel {

DeviceAccess::DeviceAccess(const SettingsStore& settings)
    : settings_(settings), session_(settings, norvelSdk_) {}

DeviceAccess::~DeviceAccess() {
    CleanupLibraries();
}

void DeviceAccess::InitLibraries(uint32_t nvsWindow) {
    std::lock_guard<std::mutex> hold(librariesLock_);
    HcNet::Init();
    DhNet::Init();
    norvelSdk_.Init();
    Nvs::SetMessageWindow(nvsWindow);
    Nvs::Startup();
    librariesInitialised_ = true;
}

void DeviceAccess::ReleaseAllPending() {
    for (std::unique_ptr<PendingRequest>& record : pending_.RemoveAll()) {
        session_.Release(LogoutKind::kShutdown);
        record.reset();
    }
}

void DeviceAccess::CleanupLibraries() {
    std::lock_guard<std::mutex> hold(librariesLock_);
    if (!librariesInitialised_) return;
    DhNet::Cleanup();
    HcNet::Cleanup();
    Nvs::Cleanup();
    librariesInitialised_ = false;
}

void DeviceAccess::SetDeviceClockAfterLogin(const SessionUse& use) {
    if (!clockSyncPending_.load()) return;
    const DeviceTime time = CaptureClockTime(Clock::Now());
    bool set = false;
    switch (use.family) {
        case DeviceFamily::kHcNet:
            set = HcNet::SetDeviceTime(use.handle, time);
            break;
        case DeviceFamily::kDhNet:
            set = DhNet::SetDeviceTime(use.handle, time);
            break;
        case DeviceFamily::kNvs:     // set from the logon notification instead
        case DeviceFamily::kNorvel:  // has no clock call
            return;
    }
    if (set) clockSyncPending_.store(false);
}

void DeviceAccess::SetDeviceClockOnLogon(int32_t logonId) {
    if (!clockSyncPending_.load()) return;
    if (Nvs::SetTime(logonId, ExactClockTime(Clock::Now()))) clockSyncPending_.store(false);
}

void DeviceAccess::CheckDevice() {
    const DeviceSettings settings = settings_.Snapshot();
    const std::optional<DeviceFamily> family = FamilyOfType(settings.DeviceType);
    if (!family) return;
    switch (*family) {
        case DeviceFamily::kHcNet:
            if (auto login = HcNet::LoginV30(settings)) {
                HcNet::LogoutV30(login->userId);
                session_.StoreSerial(login->serial);
            }
            break;
        case DeviceFamily::kDhNet:
            if (auto login = DhNet::LoginWithInfo(settings)) {
                DhNet::Logout(login->loginId);
                session_.StoreSerial(login->serial);
            }
            break;
        case DeviceFamily::kNvs:
            // The identity comes with the logon notification, which also logs this logon off.
            Nvs::Logon(settings);
            break;
        case DeviceFamily::kNorvel:
            break;
    }
}

void DeviceAccess::SetNotificationHandlers(DeviceNotificationHandlers handlers) {
    handlers_ = std::move(handlers);
}

void DeviceAccess::OnDeviceNotification(uint16_t code, uint16_t status, intptr_t param) {
    switch (code) {
        case Nvs::kLogonDone:
        case Nvs::kRecvReady: {
            const auto* record = reinterpret_cast<const NvsNotifyRecord*>(param);
            if (record == nullptr || record->logonId == nullptr) return;
            const int32_t logonId = *record->logonId;
            if (code == Nvs::kRecvReady) {
                if (handlers_.recvReady) handlers_.recvReady(logonId, status);
            } else if (status == NVS_STATUS_OK) {
                DeviceDiagnostics::LoginSucceeded();
                OnLogonDone(logonId, record->identity);
            } else {
                const DeviceSettings settings = settings_.Snapshot();
                DeviceDiagnostics::LoginFailed(
                    DeviceFamily::kNvs, settings,
                    status == NVS_STATUS_PASSWORD  ? LoginFailure::kCredentials
                    : status == NVS_STATUS_FAMILY  ? LoginFailure::kFamily
                    : status == NVS_STATUS_CONNECT ? LoginFailure::kUnreachable
                                                   : LoginFailure::kOther,
                    status);
                OnLogonFailed(logonId);
            }
            return;
        }
        case Nvs::kDownloadDone:
        case Nvs::kDownloadEnded:
            if (handlers_.transferEnded) {
                handlers_.transferEnded(code, static_cast<int32_t>(param));
            }
            return;
        default:
            return;
    }
}

void DeviceAccess::OnLogonDone(int32_t logonId, const char* identity) {
    SetDeviceClockOnLogon(logonId);
    if (identity != nullptr) {
        session_.StoreSerial(
            std::string_view(identity, strnlen(identity, DeviceSession::kSerialSize - 1)));
    }
    // Reading the shared handle waits for an AcquireSession that is still parking the request
    // that started this logon (see DeviceSession::Acquire), so the lookup below cannot miss it.
    const bool sharedLogon = session_.Holds(DeviceFamily::kNvs, logonId);
    // Only a record that waits for a logon: a family 3 transfer id can equal a logon id, and a
    // transfer must neither be continued as a logon nor keep the device check's logon alive.
    std::optional<PendingRequests::Entry> waiting = pending_.FindFirstWaitingForLogon(logonId);
    if (!waiting) {
        // The device check's logon. The shared logon is never ended here: its users end it.
        if (!sharedLogon) Nvs::Logoff(logonId);
        return;
    }
    const uint32_t key = waiting->key;
    switch (waiting->record.kind) {
        case PendingKind::PendingCapture:
            if (handlers_.logonForCapture) handlers_.logonForCapture(logonId, key);
            break;
        case PendingKind::NotifiedDownload:
            if (handlers_.logonForDownload) handlers_.logonForDownload(logonId, key);
            break;
        case PendingKind::TimerPolledDownload:
        case PendingKind::CallbackDownload:
            // Never wait for a logon.
            break;
    }
}

void DeviceAccess::OnLogonFailed(int32_t logonId) {
    if (!session_.Holds(DeviceFamily::kNvs, logonId)) {
        // A device check's logon: nobody waits for it; free what the library holds for it.
        Nvs::Logoff(logonId);
        return;
    }
    // Every request parked on this logon is ended; each held one use of the login, so the last
    // release logs the failed logon off and the next request logs on anew.
    while (std::unique_ptr<PendingRequest> record = pending_.RemoveFirstWaitingForLogon(logonId)) {
        const bool capture = record->kind == PendingKind::PendingCapture;
        session_.Release(capture ? LogoutKind::kAfterCapture : LogoutKind::kAfterClip);
        // Clips are never reported; a capture is reported as failed where the hook is connected.
        if (capture && handlers_.reportParkedCaptureFailed) {
            handlers_.reportParkedCaptureFailed(std::move(record));
        }
    }
}

}  // namespace kestrel
