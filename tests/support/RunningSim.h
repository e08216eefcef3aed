#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/server-sim/ServerSimOptions.h"

namespace kestrel::test {

// server-sim on loopback (options.port, or a free port when 0) for as long as the object lives,
// remembering each request line and when it came. On Linux it runs in the test's process
// (RunningSim.cpp); the Windows tests run the Linux server-sim program beside them
// (win32/RunningSim.cpp). Throws when it cannot start.
class RunningSim {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RunningSim(sim::ServerSimOptions options);
    ~RunningSim();
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;

    int port() const { return port_; }
    std::string Address(const std::string& prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + prefix;
    }
    // The line of each request answered so far ("POST /catch.do CmdType=Online ... -> 200").
    std::vector<std::string> Lines() {
        Collect();
        std::lock_guard<std::mutex> lock(linesLock_);
        return lines_;
    }
    // When each request was answered, as this process saw it: on Windows the line is read from
    // the server's output, which a loaded machine may deliver up to kTimeSeenLate late, so a
    // pause between two requests may look shorter by that much.
    static constexpr std::chrono::milliseconds kTimeSeenLate{50};
    std::vector<Clock::time_point> Times() {
        Collect();
        std::lock_guard<std::mutex> lock(linesLock_);
        return times_;
    }

  private:
    struct Run;
    void Record(const std::string& line) {
        std::lock_guard<std::mutex> lock(linesLock_);
        lines_.push_back(line);
        times_.push_back(Clock::now());
    }
    // Takes in the lines the server has written since the last call (Windows; nothing on Linux).
    void Collect();

    std::mutex linesLock_;
    std::vector<std::string> lines_;        // GUARDED_BY(linesLock_)
    std::vector<Clock::time_point> times_;  // GUARDED_BY(linesLock_)
    std::unique_ptr<Run> run_;
    int port_ = -1;
};

}  // namespace kestrel::test
