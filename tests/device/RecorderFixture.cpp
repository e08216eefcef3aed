#include "tests/device/RecorderFixture.h"

#include <sstream>
#include <stdexcept>

namespace kestrel::test {

int SimulatorLog::CountLines(const std::string& piece, const std::string& other) const {
    std::istringstream lines(Text());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(piece) != std::string::npos &&
            (other.empty() || line.find(other) != std::string::npos)) {
            ++count;
        }
    }
    return count;
}

int SimulatorLog::overflow(int c) {
    if (c == traits_type::eof()) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
}

std::streamsize SimulatorLog::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
}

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
