#pragma once

#include <string>

#include "agent/config/SettingsStore.h"
#include "tests/device/TestWindowThread.h"  // the window thread and PumpUntil of the device tests
#include "tests/sdk/SimulatorHarness.h"     // UnusedPort
#include "tests/sdk/SimulatorLog.h"
#include "tools/recorder-sim/SimulatorOptions.h"

namespace kestrel::test {

// What a recorder printed so far, one line per request it served.
class RecorderLog {
  public:
    explicit RecorderLog(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const { return text_; }
    // Lines holding piece, and other too when given.
    int CountLines(const std::string& piece, const std::string& other = "") const {
        return test::CountLines(text_, piece, other);
    }

  private:
    std::string text_;
};

// A recorder-sim on a free loopback port (SimulatorHarness: in-process on Linux, the Linux
// program under Wine), counted by what it printed. Counts are of requests it has answered.
class Recorder {
  public:
    explicit Recorder(recorder::SimulatorOptions options) : harness_(std::move(options)) {}

    int port() const { return harness_.port(); }
    RecorderLog log() const { return RecorderLog(harness_.Log()); }
    // Login requests answered, refused ones included.
    int LoginRequests() const;
    // Successful logins and logouts.
    int Logins() const { return log().CountLines("login user", ": ok"); }
    int Logouts() const { return log().CountLines("logout "); }
    // Capture requests answered, failed ones included.
    int CaptureRequests() const { return log().CountLines("capture ", " channel "); }

  private:
    SimulatorHarness harness_;
};

// A recorder of family with a serial of its own and small pictures.
recorder::SimulatorOptions DeviceRecorderOptions(int family);
void PointSettingsAt(SettingsStore& settings, int deviceType, int port);

}  // namespace kestrel::test
