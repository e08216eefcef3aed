#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "sdk/common/RecorderClient.h"

namespace kestrel::recorder {

// One download of a recorded span into a file, on a thread of its own with a connection of its
// own. The file is created once the recorder has accepted the span; a transfer that fails leaves
// what was written. Every wait on the recorder is bounded by kAnswerTimeoutMs, so a stalled or
// vanished recorder fails the transfer.
class ClipTransfer {
  public:
    struct Request {
        Endpoint endpoint;
        int channel = 1;  // from 1
        CivilTime start;
        CivilTime end;
        std::string path;
    };
    enum class State { kCreated, kRunning, kDone, kFailed };

    // Both run on the transfer thread. progress after each piece written; finished once, last,
    // after the file is closed (ok) or the transfer has failed. Neither runs after Stop() returns
    // (when Stop is called from another thread).
    using Progress = std::function<void(uint32_t total, uint32_t done)>;
    using Finished = std::function<void(bool ok, uint32_t total, uint32_t done)>;

    ClipTransfer(Request request, Progress progress, Finished finished);
    // Stops the transfer. REQUIRES: not on the transfer thread (Stop from there, then destroy the
    // object elsewhere once Finished() is true, or after Join()).
    ~ClipTransfer();
    ClipTransfer(const ClipTransfer&) = delete;
    ClipTransfer& operator=(const ClipTransfer&) = delete;

    void Start();
    // Cancels; suppresses the callbacks that have not yet begun. From another thread it also
    // waits for the thread to end; from the transfer thread (inside a callback) it returns at once.
    void Stop();
    // Waits for the thread. REQUIRES: not on the transfer thread.
    void Join();
    bool OnTransferThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The thread has returned from its last callback (it may still be unwinding; Join is quick).
    bool ThreadEnded() const { return threadEnded_.load(); }

    State state() const { return state_.load(); }
    uint32_t total() const { return total_.load(); }
    uint32_t done() const { return done_.load(); }
    const Request& request() const { return request_; }

  private:
    void Run();
    bool Transfer();

    const Request request_;
    const Progress progress_;
    const Finished finished_;
    std::atomic<bool> cancel_{false};
    std::atomic<State> state_{State::kCreated};
    std::atomic<uint32_t> total_{0};
    std::atomic<uint32_t> done_{0};
    std::atomic<bool> threadEnded_{false};
    std::thread thread_;
};

}  // namespace kestrel::recorder
