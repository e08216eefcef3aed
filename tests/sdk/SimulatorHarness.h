#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/RecorderProtocol.h"
#include "tools/recorder-sim/RecorderSimulator.h"

namespace kestrel::test {

// A recorder-sim running in-process on a free loopback port, logging into a string.
class SimulatorHarness {
  public:
    explicit SimulatorHarness(recorder::SimulatorOptions options);
    ~SimulatorHarness();

    recorder::RecorderSimulator& sim() { return *sim_; }
    int port() const { return sim_->port(); }
    std::string Log() const { return log_.str(); }

  private:
    std::ostringstream log_;
    std::unique_ptr<recorder::RecorderSimulator> sim_;
};

recorder::SimulatorOptions OptionsFor(int family);

// A port on which nothing listens (bound, then closed again).
int UnusedPort();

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
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Milliseconds since start.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace kestrel::test
