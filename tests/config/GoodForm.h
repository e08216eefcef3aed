#pragma once

#include <string>

#include "agent/config/SettingsForm.h"

namespace kestrel::test {

// A settings form that passes every check, with the given server address.
inline SettingsFormValues GoodForm(const std::string& serverAddr) {
    SettingsFormValues form;
    form.serverAddr = serverAddr;
    form.deviceId = "7";
    form.deviceTypeIndex = 0;
    form.deviceIp = "127.0.0.1";
    form.devicePort = "8000";
    form.deviceUser = "admin";
    form.devicePwd = "pw";
    form.channelNo = "1";
    return form;
}

}  // namespace kestrel::test
