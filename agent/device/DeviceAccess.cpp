#include "agent/device/DeviceAccess.h"

#include <cstring>
#include <utility>

#include "agent/device/DeviceDiagnostics.h"
#include "platform/Clock.h"

namespace kestrel {

DeviceAccess::DeviceAccess(const SettingsStore& settings)
    : settings_(settings), session_(settings, bindings_) {}

DeviceAccess::~DeviceAccess() {
    CleanupLibraries();
}

void DeviceAccess::InitLibraries(uint32_t nvsWindow) {
    std::lock_guard<std::mutex> hold(librariesLock_);
    for (const std::unique_ptr<RecorderBinding>& binding : bindings_.InStartOrder()) {
        binding->Init(nvsWindow);
    }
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
    for (RecorderBinding* binding : bindings_.InCleanupOrder()) binding->Cleanup();
    librariesInitialised_ = false;
}

void DeviceAccess::SetDeviceClockAfterLogin(const SessionUse& use) {
    if (!clockSyncPending_.load() || use.binding == nullptr) return;
    if (use.binding->SetClockAfterLogin(use.handle, Clock::Now())) clockSyncPending_.store(false);
}

void DeviceAccess::SetDeviceClockOnLogon(RecorderBinding& binding, int32_t logonId) {
    if (!clockSyncPending_.load()) return;
    if (binding.SetClockOnLogon(logonId, Clock::Now())) clockSyncPending_.store(false);
}

void DeviceAccess::CheckDevice() {
    const DeviceSettings settings = settings_.Snapshot();
    RecorderBinding* const binding = bindings_.ForType(settings.DeviceType);
    if (binding == nullptr) return;
    if (std::optional<std::string> serial = binding->CheckDevice(settings)) {
        session_.StoreSerial(*serial);
    }
}

void DeviceAccess::SetNotificationHandlers(DeviceNotificationHandlers handlers) {
    handlers_ = std::move(handlers);
}

void DeviceAccess::OnDeviceNotification(uint16_t code, uint16_t status, intptr_t param) {
    for (const std::unique_ptr<RecorderBinding>& binding : bindings_.InStartOrder()) {
        if (std::optional<DeviceEvent> event = binding->DecodeNotification(code, status, param)) {
            OnEvent(*binding, *event);
            return;
        }
    }
}

void DeviceAccess::OnEvent(RecorderBinding& binding, const DeviceEvent& event) {
    switch (event.kind) {
        case DeviceEvent::Kind::kStreamReady:
            if (handlers_.recvReady) handlers_.recvReady(event.id, event.status);
            return;
        case DeviceEvent::Kind::kLogonDone:
            DeviceDiagnostics::LoginSucceeded();
            OnLogonDone(binding, event.id, event.identity);
            return;
        case DeviceEvent::Kind::kLogonFailed:
            DeviceDiagnostics::LoginFailed(binding.Name(), settings_.Snapshot(), event.failure,
                                           event.status);
            OnLogonFailed(binding, event.id);
            return;
        case DeviceEvent::Kind::kTransferEnded:
            if (handlers_.transferEnded) handlers_.transferEnded(event.code, event.id);
            return;
    }
}

void DeviceAccess::OnLogonDone(RecorderBinding& binding, int32_t logonId, const char* identity) {
    SetDeviceClockOnLogon(binding, logonId);
    if (identity != nullptr) {
        session_.StoreSerial(
            std::string_view(identity, strnlen(identity, DeviceSession::kSerialSize - 1)));
    }
    // Reading the shared handle waits for an AcquireSession that is still parking the request
    // that started this logon (see DeviceSession::Acquire), so the lookup below cannot miss it.
    const bool sharedLogon = session_.Holds(binding, logonId);
    // Only a record that waits for a logon: a family 3 transfer id can equal a logon id, and a
    // transfer must neither be continued as a logon nor keep the device check's logon alive.
    std::optional<PendingRequests::Entry> waiting = pending_.FindFirstWaitingForLogon(logonId);
    if (!waiting) {
        // The device check's logon. The shared logon is never ended here: its users end it.
        if (!sharedLogon) binding.LogOut(logonId, LogoutKind::kAfterCapture);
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

void DeviceAccess::OnLogonFailed(RecorderBinding& binding, int32_t logonId) {
    if (!session_.Holds(binding, logonId)) {
        // A device check's logon: nobody waits for it; free what the library holds for it.
        binding.LogOut(logonId, LogoutKind::kAfterCapture);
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
