/*
 * Static wrappers over the HCNetSDK calls the agent makes. Failure shows as a handle of -1 or a
 * result of 0, and becomes an empty optional or false. On a failed login, the library's last error
 * is classified for DeviceDiagnostics. A recording fetch runs in order: GetFileByTime returns a
 * file handle, StartTransfer starts it, TransferProgress polls its position, and StopGetFile ends
 * it.
 */
#include "agent/device/vendor/hcnet/HcNet.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"
#include "sdk/hcnet/HCNetSDK.h"

namespace kestrel {
namespace {

HcnetTime ToLibraryTime(const DeviceTime& t) {
    return HcnetTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

void HcNet::Init() {
    NET_DVR_Init();
}

void HcNet::Cleanup() {
    NET_DVR_Cleanup();
}

std::optional<HcNet::Login> HcNet::LoginV30(const DeviceSettings& settings) {
    HcnetDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t userId =
        NET_DVR_Login_V30(settings.DeviceIp.c_str(), static_cast<uint16_t>(settings.DevicePort),
                          settings.DeviceUser.c_str(), settings.DevicePwd.c_str(), &info);
    // A user id of -1 means failure. The last error is read at once, before any other library call
    // can replace it. Connect, send, receive and timeout errors all count as unreachable.
    if (userId == -1) {
        const uint32_t error = NET_DVR_GetLastError();
        DeviceDiagnostics::LoginFailed(kFamilyName, settings,
                                       error == HCNET_ERR_PASSWORD ? LoginFailure::kCredentials
                                       : error == HCNET_ERR_FAMILY ? LoginFailure::kFamily
                                       : error == HCNET_ERR_CONNECT || error == HCNET_ERR_SEND ||
                                               error == HCNET_ERR_RECV || error == HCNET_ERR_TIMEOUT
                                           ? LoginFailure::kUnreachable
                                           : LoginFailure::kOther,
                                       static_cast<int>(error));
        return std::nullopt;
    }
    DeviceDiagnostics::LoginSucceeded();
    // strnlen limits the serial to the array's size, even without a terminator.
    return Login{userId, std::string(info.serialNumber,
                                     strnlen(info.serialNumber, sizeof info.serialNumber))};
}

void HcNet::LogoutV30(int32_t userId) {
    NET_DVR_Logout_V30(userId);
}

void HcNet::Logout(int32_t userId) {
    NET_DVR_Logout(userId);
}

bool HcNet::SetDeviceTime(int32_t userId, const DeviceTime& time) {
    HcnetTime block = ToLibraryTime(time);
    // The time block goes to the configuration call with its size, under channel argument 0.
    return NET_DVR_SetDVRConfig(userId, HCNET_SET_TIME_CFG, 0, &block, sizeof block) != 0;
}

std::optional<int32_t> HcNet::RealPlay(int32_t userId, int channel, uint32_t playWindow) {
    HcnetPreviewInfo request;
    // The request is zeroed, then given the channel, link mode 0, the play window and no multicast
    // address. No data callback or user data is passed.
    std::memset(&request, 0, sizeof request);
    request.channel = channel;
    request.linkMode = 0;
    request.playWindow = playWindow;
    request.multicastAddress = nullptr;
    int32_t handle = NET_DVR_RealPlay_V30(userId, &request, nullptr, nullptr, 0);
    if (handle == -1) return std::nullopt;
    return handle;
}

bool HcNet::CapturePicture(int32_t realHandle, const std::string& bmpPath) {
    return NET_DVR_CapturePicture(realHandle, bmpPath.c_str()) != 0;
}

uint32_t HcNet::LastError() {
    return NET_DVR_GetLastError();
}

std::optional<int32_t> HcNet::GetFileByTime(int32_t userId, const std::string& path, int channel,
                                            const DeviceTime& start, const DeviceTime& stop) {
    HcnetPlayCond condition;
    std::memset(&condition, 0, sizeof condition);
    condition.channel = channel;
    condition.startTime = ToLibraryTime(start);
    condition.stopTime = ToLibraryTime(stop);
    int32_t handle = NET_DVR_GetFileByTime_V40(userId, path.c_str(), &condition);
    if (handle == -1) return std::nullopt;
    return handle;
}

bool HcNet::StartTransfer(int32_t fileHandle) {
    // The start command ignores its output value, but the control call still needs somewhere to
    // write it.
    uint32_t unused = 0;
    return NET_DVR_PlayBackControl(fileHandle, HCNET_PLAY_START, 0, &unused) != 0;
}

std::optional<uint32_t> HcNet::TransferProgress(int32_t fileHandle) {
    uint32_t percent = 0;
    // A failed control call gives an empty result rather than position 0, so a caller can tell a
    // failed query from a transfer that has not moved.
    if (NET_DVR_PlayBackControl(fileHandle, HCNET_PLAY_GETPOS, 0, &percent) == 0) {
        return std::nullopt;
    }
    return percent;
}

void HcNet::StopGetFile(int32_t fileHandle) {
    NET_DVR_StopGetFile(fileHandle);
}

}  // namespace kestrel
