/*
 * Wraps the NVSSDK C functions for family 3. Each method makes one library call and turns that
 * call's own convention into an optional or a bool: negative ids, nonzero codes, or zero meaning
 * success. Logons and receive connections only start here, and their outcome arrives later as
 * message 5681. NvsBinding::Init registers that message's window before Startup. Time fields are
 * passed straight through to SetTime, but downloads first pack them into 16-bit NvsTime fields.
 */
#include "agent/device/vendor/nvs/Nvs.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"
#include "sdk/nvs/NVSSDK.h"

namespace kestrel {
namespace {

// Times of a span travel as unsigned 16-bit fields.
NvsTime ToLibraryTime(const DeviceTime& t) {
    // Values wider than 16 bits would be cut, not checked. Calendar values fit.
    return NvsTime{static_cast<uint16_t>(t.year),   static_cast<uint16_t>(t.month),
                   static_cast<uint16_t>(t.day),    static_cast<uint16_t>(t.hour),
                   static_cast<uint16_t>(t.minute), static_cast<uint16_t>(t.second)};
}

}  // namespace

void Nvs::SetMessageWindow(uint32_t window) {
    NetClient_SetMSGHandle(kNotifyMessage, window, 0, 0);
}

void Nvs::Startup() {
    NetClient_Startup();
}

void Nvs::Cleanup() {
    NetClient_Cleanup();
}

std::optional<int32_t> Nvs::Logon(const DeviceSettings& settings) {
    int32_t logonId = NetClient_Logon("", settings.DeviceIp.c_str(), settings.DeviceUser.c_str(),
                                      settings.DevicePwd.c_str(), "", settings.DevicePort);
    // Only a negative id counts as a failure. It is reported as unreachable, with the id as its
    // code.
    if (logonId < 0) {
        // Not even started; the outcome of a started logon comes with its notification.
        DeviceDiagnostics::LoginFailed(kFamilyName, settings, LoginFailure::kUnreachable, logonId);
        return std::nullopt;
    }
    return logonId;
}

void Nvs::Logoff(int32_t logonId) {
    NetClient_Logoff(logonId);
}

bool Nvs::SetTime(int32_t logonId, const DeviceTime& t) {
    // Here 0 means success, unlike Logon's ids.
    return NetClient_SetTime(logonId, t.year, t.month, t.day, t.hour, t.minute, t.second) == 0;
}

Nvs::Recv Nvs::StartRecv(int32_t logonId, int channel) {
    NvsClientInfo info;
    std::memset(&info, 0, sizeof info);
    info.logonId = logonId;
    info.channel = channel;
    info.streamKind = 1;
    info.bufferTimeMs = 2000;
    info.bufferFrames = 8;
    info.frameRateLimit = 50;
    info.retryCount = 10;
    int32_t connectionId = 0;
    // A negative result is a failure. 0 means the connection is still being made, and its
    // readiness comes later as a notification. A positive result means it is already connected.
    // connectionId is read back in both non-failure cases.
    int32_t result = NetClient_StartRecv(&connectionId, &info, nullptr);
    if (result < 0) return Recv{};
    return Recv{result == 0 ? RecvStart::kConnecting : RecvStart::kConnected, connectionId};
}

bool Nvs::StartPlay(int32_t connectionId) {
    // Only a return of 0 counts as success.
    return NetClient_StartPlay(connectionId, 0, NvsRect{0, 0, 0, 0}, 0) == 0;
}

bool Nvs::CaptureBmpPic(int32_t connectionId, const std::string& bmpPath) {
    // Any non-negative result counts as success.
    return NetClient_CaptureBmpPic(connectionId, bmpPath.c_str()) >= 0;
}

std::optional<int32_t> Nvs::DownloadByTimeSpan(int32_t logonId, const std::string& path,
                                               int channel, const DeviceTime& start,
                                               const DeviceTime& end) {
    NvsTime from = ToLibraryTime(start);
    NvsTime to = ToLibraryTime(end);
    int32_t transferId = 0;
    // Any nonzero return is a failure. transferId is only returned when the call answers 0.
    if (NetClient_NetFileDownloadByTimeSpanEx(&transferId, logonId, path.c_str(), channel, &from,
                                              &to, 0, -1, 8) != 0) {
        return std::nullopt;
    }
    return transferId;
}

void Nvs::StopDownload(int32_t transferId) {
    NetClient_NetFileStopDownloadFile(transferId);
}

}  // namespace kestrel
