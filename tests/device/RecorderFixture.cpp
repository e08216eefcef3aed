/*
 * Helpers for the device tests that count login requests in a recorder's log, build simulator
 * options for each family and point the agent's settings at a recorder on loopback.
 */
#include "tests/device/RecorderFixture.h"

namespace kestrel::test {

int Recorder::LoginRequests() const {
    const RecorderLog text = log();
    // Lines for answered logins, refused ones among them, plus lines for malformed logins.
    return text.CountLines("login user") + text.CountLines("malformed login");
}

recorder::SimulatorOptions DeviceRecorderOptions(int family) {
    recorder::SimulatorOptions options;
    options.family = family;
    options.port = 0;
    options.serial = "KSIM-FAMILY-" + std::to_string(family);
    options.width = 64;
    options.height = 48;
    return options;
}

void PointSettingsAt(SettingsStore& settings, int deviceType, int port) {
    settings.Update([&](DeviceSettings& s) {
        s.DeviceType = deviceType;
        s.DeviceIp = "127.0.0.1";
        s.DevicePort = port;
        s.DeviceUser = "admin";
        s.DevicePwd = "80613";
        s.ChannelNo = 1;
    });
}

}  // namespace kestrel::test
