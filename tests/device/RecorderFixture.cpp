#include "tests/device/RecorderFixture.h"

#include <stdexcept>

namespace kestrel::test {

Recorder::Recorder(recorder::SimulatorOptions options) {
    options.port = 0;
    sim_ = std::make_unique<recorder::RecorderSimulator>(std::move(options), &stream_);
    std::string error;
    if (!sim_->Start(&error)) throw std::runtime_error("recorder-sim: " + error);
}

Recorder::~Recorder() {
    sim_->Stop();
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

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "device_session_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace kestrel::test
