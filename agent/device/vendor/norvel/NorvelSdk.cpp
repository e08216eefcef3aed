/*
 * Forwards family 4 calls to the NetSdkClient member. It zeroes each block it passes and turns the
 * library's 0 results into -1 or false. Login outcomes are reported to DeviceDiagnostics. Logout
 * and StartRealPlay take the id that Login returned.
 */
#include "agent/device/vendor/norvel/NorvelSdk.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"

namespace kestrel {

void NorvelSdk::Init() {
    client_.Initialize(0, 0);
}

int32_t NorvelSdk::Login(const std::string& ip, int32_t port, const std::string& user,
                         const std::string& password) {
    NetSdkDeviceInfo info;
    // The block is zeroed so that any field the library does not fill reads as 0.
    std::memset(&info, 0, sizeof info);
    int32_t error = 0;
    int32_t loginId =
        client_.Login(ip.c_str(), port, user.c_str(), password.c_str(), &info, &error, 0);
    // Only 0 counts as a failure. The error code picks the diagnostic kind: any code other than
    // the three known ones becomes kOther, and the raw code is still passed along.
    if (loginId == 0) {
        DeviceDiagnostics::LoginFailed(kFamilyName, ip, port, user,
                                       error == kNetSdkErrPassword  ? LoginFailure::kCredentials
                                       : error == kNetSdkErrFamily  ? LoginFailure::kFamily
                                       : error == kNetSdkErrConnect ? LoginFailure::kUnreachable
                                                                    : LoginFailure::kOther,
                                       error);
        return -1;
    }
    DeviceDiagnostics::LoginSucceeded();
    return loginId;
}

void NorvelSdk::Logout(int32_t loginId) {
    client_.Logout(loginId);
}

int32_t NorvelSdk::StartRealPlay(int32_t loginId, int channelNo, int32_t mode, uint32_t window) {
    NetSdkPlayRequest request;
    std::memset(&request, 0, sizeof request);
    // Configured channel 1 reaches the library as 0.
    request.channel = channelNo - 1;
    request.mode = mode;
    request.window = window;
    int32_t handle = client_.StartRealPlay(loginId, &request);
    // Turns 0 into -1 so that the binding's -1 test catches a failed start.
    return handle == 0 ? -1 : handle;
}

bool NorvelSdk::CapturePicture(int32_t realHandle, const std::string& bmpPath) {
    return (client_.CapturePicture(realHandle, bmpPath.c_str()) & 0xFF) != 0;
}

}  // namespace kestrel
