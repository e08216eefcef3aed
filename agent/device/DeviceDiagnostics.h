#pragma once

#include <string>

#include "agent/config/DeviceSettings.h"

namespace kestrel {

// Why a login to the recorder failed, as the diagnostic line names it. Each binding maps its
// library's own failure value onto these.
enum class LoginFailure {
    kCredentials,  // user or password refused
    kFamily,       // the recorder belongs to another family than DeviceType names
    kUnreachable,  // no connection, or no answer in time
    kOther,        // the library or the recorder refused for a reason of its own (code given)
};

// The diagnostic lines of device access (platform/Diagnostics, topic "recorder"): said once per
// cause until a login succeeds. settings' texts are in the ANSI code page.
class DeviceDiagnostics {
  public:
    // family: the family as RecorderBinding::Name gives it.
    static void LoginFailed(const char* family, const DeviceSettings& settings, LoginFailure cause,
                            int code) {
        LoginFailed(family, settings.DeviceIp, settings.DevicePort, settings.DeviceUser, cause,
                    code);
    }
    static void LoginFailed(const char* family, const std::string& ip, int port,
                            const std::string& user, LoginFailure cause, int code);
    static void LoginSucceeded();
    // DeviceType names no family (outside 1..4): no device operation runs.
    static void NoFamily(int deviceType);
};

}  // namespace kestrel
