#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "tools/host-sim/HostDesktop.h"

namespace kestrel::hostsim {

// The parsed command line: a mode, "--key value" options and the one flag --reply-heartbeats.
struct Options {
    std::string mode;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool Has(const std::string& key) const { return values.count(key) != 0; }
    std::string Get(const std::string& key, const std::string& fallback = "") const;
};

// Exit codes of host-sim.
enum ExitCode {
    kOk = 0,
    kNoResult = 1,      // the awaited result or record count did not come in time
    kNotDelivered = 2,  // the agent window is missing or did not take the message
    kNoWindow = 3,      // the host window cannot be owned (bus missing, name taken)
    kUsage = 64,
};

// A stand-in host program: the window "THIRD_AGENT_HEART" that prints what the agent sends,
// answers heartbeats when asked to, and sends the requests of its command line to the agent
// window "QV_AGENT_SNAP". The same on every desktop; HostDesktop carries the records.
class HostSimulator {
  public:
    HostSimulator(Options options, HostDesktop& desktop);

    // Runs the mode; returns the process exit code. REQUIRES: on the desktop's thread.
    int Run();

  private:
    using Clock = std::chrono::steady_clock;

    int Swipe();
    int Video();
    // Sends the request; with --wait-result, waits for each of the requests' results first
    // (--repeat times for a swipe), sending the next once the last one's result is in.
    int Request(uint32_t code, const std::string& record, uint32_t resultCode, long repeat);
    void SendNext();
    int Listen();
    bool OpenWindow();
    int OnRecord(uint32_t code, std::string_view data);
    int SendToAgent(uint32_t code, std::string_view record);
    void ReplyToHeartbeat();
    void PrintRoundTrips() const;
    void Finish(int exitCode);

    Options options_;
    HostDesktop& desktop_;
    // What is awaited: records of awaitedCode_ (0: any) until countLeft_ reaches 0 (-1: no end).
    uint32_t awaitedCode_ = 0;
    long countLeft_ = -1;
    bool finished_ = false;
    int exitCode_ = kOk;
    // A request sent repeatedly: its code and block, how many are still to go, and the time
    // each round trip took.
    uint32_t requestCode_ = 0;
    std::string request_;
    long sendsLeft_ = 0;
    Clock::time_point sentAt_;
    std::chrono::duration<double, std::milli> total_{0}, slowest_{0};
    long roundTrips_ = 0;
    bool timeRoundTrips_ = false;
};

}  // namespace kestrel::hostsim
