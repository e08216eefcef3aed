#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/RecorderProtocol.h"
#include "tests/sdk/SimulatorLog.h"
#include "tests/support/RawSocket.h"  // UnusedPort
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/recorder-sim/SimulatorOptions.h"

namespace kestrel::test {

// A recorder-sim on a free loopback port, stopped by the destructor. On Linux it runs
// in-process (SimulatorRun.cpp); a Windows test under Wine starts the Linux recorder-sim program
// (win32/SimulatorRun.cpp), so the libraries meet the same recorder over the same loopback.
// Throws std::runtime_error when the recorder does not start.
class SimulatorHarness {
  public:
    explicit SimulatorHarness(recorder::SimulatorOptions options);
    ~SimulatorHarness();
    SimulatorHarness(const SimulatorHarness&) = delete;
    SimulatorHarness& operator=(const SimulatorHarness&) = delete;

    int port() const;
    // The lines the recorder printed so far, one per request served.
    std::string Log() const;
    // Every connection dropped at once, as if the recorder went away and came back. Returns when
    // it is done.
    void DropAllConnections();

    // Why the harness cannot play options, or "" when it can: the in-process recorder plays any,
    // the program takes only what its command line accepts (pictures up to 1920 x 1080, login
    // refusals with a recorder's own status).
    static std::string Unplayable(const recorder::SimulatorOptions& options);

  private:
    struct Run;
    std::unique_ptr<Run> run_;
};

recorder::SimulatorOptions OptionsFor(int family);

// Paths in dir where no regular file may be written: a FIFO and a symbolic link to victim on
// Linux, a folder on Windows.
std::vector<std::string> NonRegularDestinations(const TempDir& dir, const std::string& victim);

// A 24-bit bitmap file as the agent reads it.
struct BmpInfo {
    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
};
BmpInfo ReadBmp(const std::string& path);

// The parsed clip container of tools/recorder-sim/ClipBuilder.h.
struct ClipInfo {
    bool valid = false;
    int channel = 0;
    recorder::CivilTime start;
    recorder::CivilTime end;
    uint32_t frames = 0;
    std::vector<uint32_t> frameIndexes;
    bool framesAreJpeg = true;
};
ClipInfo ReadClip(const std::string& path);

// Polls cond every 10 ms until it holds or timeoutMs passes.
template <typename Cond>
bool WaitUntil(Cond cond, int timeoutMs) {
    return WaitUntil(cond, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
}

// Milliseconds since start.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace kestrel::test
