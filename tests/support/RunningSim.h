#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tools/server-sim/ServerSim.h"

namespace kestrel::test {

// server-sim in the test's process on a free loopback port, remembering each request line and
// when it came.
class RunningSim {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RunningSim(sim::ServerSimOptions options)
        : sim_(std::move(options), [this](const std::string& line) {
              std::lock_guard<std::mutex> lock(linesLock_);
              lines_.push_back(line);
              times_.push_back(Clock::now());
          }) {
        port_ = sim_.Start();
    }
    int port() const { return port_; }
    std::string Address(const std::string& prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + prefix;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(linesLock_);
        return lines_;
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard<std::mutex> lock(linesLock_);
        return times_;
    }

  private:
    std::mutex linesLock_;
    std::vector<std::string> lines_;        // GUARDED_BY(linesLock_)
    std::vector<Clock::time_point> times_;  // GUARDED_BY(linesLock_)
    sim::ServerSim sim_;
    int port_ = -1;
};

}  // namespace kestrel::test
