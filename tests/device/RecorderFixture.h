#pragma once

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "agent/config/SettingsStore.h"
#include "tests/sdk/SimulatorHarness.h"  // UnusedPort
#include "tests/sdk/SimulatorLog.h"
#include "tools/recorder-sim/RecorderSimulator.h"

namespace kestrel::test {

// A recorder-sim on a free loopback port, in-process, and agent settings pointing at it.
class Recorder {
  public:
    explicit Recorder(recorder::SimulatorOptions options);
    ~Recorder();

    recorder::RecorderSimulator& sim() { return *sim_; }
    int port() const { return sim_->port(); }
    const SimulatorLog& log() const { return log_; }
    // Successful logins and logouts as the recorder saw them.
    int Logins() const { return log_.CountLines("login user", ": ok"); }
    int Logouts() const { return log_.CountLines("logout "); }

  private:
    SimulatorLog log_;
    std::ostream stream_{&log_};
    std::unique_ptr<recorder::RecorderSimulator> sim_;
};

// A recorder of family with a serial of its own and small pictures.
recorder::SimulatorOptions DeviceRecorderOptions(int family);
void PointSettingsAt(SettingsStore& settings, int deviceType, int port);

// The process's Qt application, created on first use (family 3 notifications are delivered on
// its thread).
QCoreApplication& App();

// Runs the Qt event loop of this thread until cond holds or timeoutMs passes.
template <typename Cond>
bool PumpUntil(Cond cond, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return cond();
}

}  // namespace kestrel::test
