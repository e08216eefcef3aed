/*
 * Static wrappers over the dhnetsdk calls the agent uses. Each call forwards its arguments, turns
 * a DeviceTime into the library's time block where one is needed, and reports the library's 0
 * handle or 0 result as an empty optional or false. LoginWithInfo also records success, or a
 * classified failure, with DeviceDiagnostics. No state is kept here: the login id from
 * LoginWithInfo feeds Logout, SetDeviceTime, StartRealPlay and DownloadByTime, and the handle from
 * StartRealPlay feeds CapturePicture.
 */
#include "agent/device/vendor/dhnet/DhNet.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"

namespace kestrel {
namespace {

// Fields are set by position, in the order year, month, day, hour, minute, second.
DhNetTime ToLibraryTime(const DeviceTime& t) {
    return DhNetTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

void DhNet::Init() {
    DhNet_Init(nullptr, nullptr);
}

void DhNet::Cleanup() {
    DhNet_Cleanup();
}

std::optional<DhNet::Login> DhNet::LoginWithInfo(const DeviceSettings& settings) {
    DhNetDeviceInfo info;
    // The information block is zeroed first, so any byte the library leaves unwritten reads as 0.
    std::memset(&info, 0, sizeof info);
    int32_t error = 0;
    int32_t loginId =
        DhNet_Login(settings.DeviceIp.c_str(), static_cast<uint16_t>(settings.DevicePort),
                    settings.DeviceUser.c_str(), settings.DevicePwd.c_str(), &info, &error);
    // A login id of 0 means failure. error picks the failure class (password, family or connect,
    // else kOther), and the raw code is passed along for the diagnostic line.
    if (loginId == 0) {
        DeviceDiagnostics::LoginFailed(kFamilyName, settings,
                                       error == DHNET_ERR_PASSWORD  ? LoginFailure::kCredentials
                                       : error == DHNET_ERR_FAMILY  ? LoginFailure::kFamily
                                       : error == DHNET_ERR_CONNECT ? LoginFailure::kUnreachable
                                                                    : LoginFailure::kOther,
                                       error);
        return std::nullopt;
    }
    DeviceDiagnostics::LoginSucceeded();
    // strnlen limits the serial to the array's size, so a field filled without a terminator still
    // gives at most sizeof bytes.
    return Login{loginId, std::string(info.serialNumber,
                                      strnlen(info.serialNumber, sizeof info.serialNumber))};
}

void DhNet::Logout(int32_t loginId) {
    DhNet_Logout(loginId);
}

bool DhNet::SetDeviceTime(int32_t loginId, const DeviceTime& time) {
    DhNetTime block = ToLibraryTime(time);
    // Any nonzero result counts as success.
    return DhNet_SetDeviceTime(loginId, &block) != 0;
}

std::optional<int32_t> DhNet::StartRealPlay(int32_t loginId, int channel, uint32_t playWindow) {
    int32_t handle = DhNet_StartRealPlay(loginId, channel, playWindow);
    if (handle == 0) return std::nullopt;
    return handle;
}

bool DhNet::CapturePicture(int32_t realHandle, const std::string& bmpPath) {
    return DhNet_CapturePicture(realHandle, bmpPath.c_str()) != 0;
}

std::optional<int32_t> DhNet::DownloadByTime(int32_t loginId, int channel, const DeviceTime& start,
                                             const DeviceTime& end, const std::string& path,
                                             ProgressCallback callback, void* user) {
    DhNetTime from = ToLibraryTime(start);
    DhNetTime to = ToLibraryTime(end);
    // Record type 0 is fixed. callback and user pass through unchanged, so the progress callback
    // receives exactly the user pointer given here.
    int32_t handle =
        DhNet_DownloadByTime(loginId, channel, 0, &from, &to, path.c_str(), callback, user);
    if (handle == 0) return std::nullopt;
    return handle;
}

void DhNet::StopDownload(int32_t transferHandle) {
    DhNet_StopDownload(transferHandle);
}

}  // namespace kestrel
