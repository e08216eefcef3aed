/*
 * Adapts family 3 to RecorderBinding over the static Nvs wrapper. Calls here only start work: a
 * logon, a receive connection or a download. Their results come back through DecodeNotification,
 * which turns the library's message fields into a DeviceEvent. The binding keeps no state; the ids
 * handed out by LogIn, StartStream and StartClip are what the decoded events carry. Configured
 * channel numbers are turned into 0-based ones before they reach the library.
 */
#include "agent/device/vendor/nvs/NvsBinding.h"

#include "agent/device/vendor/nvs/Nvs.h"
#include "sdk/nvs/NVSSDK.h"

namespace kestrel {

const char* NvsBinding::Name() const {
    return Nvs::kFamilyName;
}

void NvsBinding::Init(uint32_t notificationWindow) {
    Nvs::SetMessageWindow(notificationWindow);
    // The window is registered before the library starts.
    Nvs::Startup();
}

void NvsBinding::Cleanup() {
    Nvs::Cleanup();
}

std::optional<RecorderLogin> NvsBinding::LogIn(const DeviceSettings& settings) {
    const std::optional<int32_t> logonId = Nvs::Logon(settings);
    if (!logonId) return std::nullopt;
    // The logon has only started at this point, and there is no serial yet.
    return RecorderLogin{*logonId, std::nullopt};
}

void NvsBinding::LogOut(int32_t handle, LogoutKind /*how*/) {
    Nvs::Logoff(handle);
}

std::optional<std::string> NvsBinding::CheckDevice(const DeviceSettings& settings) {
    // The identity comes with the logon notification, which also logs this logon off.
    Nvs::Logon(settings);
    return std::nullopt;
}

bool NvsBinding::SetClockOnLogon(int32_t logonId, std::time_t now) {
    // Sets the exact clock time, not the capture clock time that family 1 uses.
    return Nvs::SetTime(logonId, ExactClockTime(now));
}

bool NvsBinding::CapturePicture(int32_t view, const std::string& bmpPath) {
    return Nvs::CaptureBmpPic(view, bmpPath);
}

StreamConnection NvsBinding::StartStream(int32_t logonId, int channelNo) {
    // The channel goes through LiveViewChannel, so configured channel 1 reaches the library as 0.
    const Nvs::Recv recv = Nvs::StartRecv(logonId, LiveViewChannel(channelNo));
    switch (recv.state) {
        case Nvs::RecvStart::kConnecting:
            return StreamConnection{StreamStart::kConnecting, recv.connectionId};
        case Nvs::RecvStart::kConnected:
            return StreamConnection{StreamStart::kConnected, recv.connectionId};
        case Nvs::RecvStart::kFailed:
            break;
    }
    // A failed start returns the default StreamConnection.
    return StreamConnection{};
}

bool NvsBinding::PlayStream(int32_t connectionId) {
    return Nvs::StartPlay(connectionId);
}

std::optional<int32_t> NvsBinding::StartClip(int32_t login, const ClipSpan& span,
                                             ClipProgressSink* /*sink*/) {
    // ClipChannel always has a value here. Configured channel 2 goes out as 1.
    return Nvs::DownloadByTimeSpan(login, span.path, *ClipChannel(span.channelNo), span.start,
                                   span.end);
}

void NvsBinding::StopClip(int32_t transfer) {
    Nvs::StopDownload(transfer);
}

std::optional<DeviceEvent> NvsBinding::DecodeNotification(uint16_t code, uint16_t status,
                                                          intptr_t param) const {
    DeviceEvent event;
    event.code = code;
    event.status = status;
    switch (code) {
        case Nvs::kLogonDone:
        case Nvs::kRecvReady: {
            // For codes 7 and 8, param carries the address of the library's record, not a number.
            const auto* record = reinterpret_cast<const NvsNotifyRecord*>(param);
            // A missing record or logon id gives no event, since nothing could tie it to a logon.
            if (record == nullptr || record->logonId == nullptr) return std::nullopt;
            // The event id is the logon id the record points at, for both codes.
            event.id = *record->logonId;
            if (code == Nvs::kRecvReady) {
                event.kind = DeviceEvent::Kind::kStreamReady;
            } else if (status == NVS_STATUS_OK) {
                event.kind = DeviceEvent::Kind::kLogonDone;
                event.identity = record->identity;
            } else {
                event.kind = DeviceEvent::Kind::kLogonFailed;
                // Statuses other than the three known ones are reported as kOther.
                event.failure = status == NVS_STATUS_PASSWORD  ? LoginFailure::kCredentials
                                : status == NVS_STATUS_FAMILY  ? LoginFailure::kFamily
                                : status == NVS_STATUS_CONNECT ? LoginFailure::kUnreachable
                                                               : LoginFailure::kOther;
            }
            return event;
        }
        case Nvs::kDownloadDone:
        case Nvs::kDownloadEnded:
            event.kind = DeviceEvent::Kind::kTransferEnded;
            // For 19 and 29, param is the transfer id itself.
            event.id = static_cast<int32_t>(param);
            return event;
        default:
            // Any other code gives no event.
            return std::nullopt;
    }
}

}  // namespace kestrel
