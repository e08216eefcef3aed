#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/common/RecorderClient.h"

namespace kestrel::recorder {

// One download of a recorded span into a file, on a thread of its own with a connection of its
// own. The file is created once the recorder has accepted the span; a transfer that fails leaves
// what was written. Every wait on the recorder is bounded by kAnswerTimeoutMs, so a stalled or
// vanished recorder fails the transfer.
//
// The destination is opened without following a symbolic link in its last component and without
// blocking, and must be a regular file: anything else there (a FIFO, a device) fails the transfer
// at once. No caller ever waits for the transfer thread without bound: a thread held up in the
// file system (a hung network share) is left to finish on its own after kStopWaitMs, owning what
// it uses, and no callback runs once Stop() has returned.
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

    // The longest wait of Stop, Join and the destructor for the transfer thread.
    static constexpr int kStopWaitMs = 2000;

    // Both run on the transfer thread. progress after each piece written; finished once, last,
    // after the file is closed (ok) or the transfer has failed. Neither runs after Stop() returns
    // (when Stop is called from another thread).
    using Progress = std::function<void(uint32_t total, uint32_t done)>;
    using Finished = std::function<void(bool ok, uint32_t total, uint32_t done)>;

    ClipTransfer(Request request, Progress progress, Finished finished);
    // Stops the transfer (bounded, as Stop).
    ~ClipTransfer();
    ClipTransfer(const ClipTransfer&) = delete;
    ClipTransfer& operator=(const ClipTransfer&) = delete;

    void Start();
    // Cancels; suppresses the callbacks that have not yet begun and waits for one that runs.
    // From another thread it also waits for the thread to end, at most kStopWaitMs; from the
    // transfer thread (inside a callback) it returns at once.
    void Stop();
    // Waits for the thread, at most kStopWaitMs; a thread still busy then is left to end on its
    // own. Harmless on the transfer thread (returns at once).
    void Join();
    bool OnTransferThread() const { return std::this_thread::get_id() == threadId_; }
    // The thread has returned from its last callback (it may still be unwinding; Join is quick).
    bool ThreadEnded() const { return shared_->threadEnded.load(); }

    State state() const { return shared_->state.load(); }
    uint32_t total() const { return shared_->total.load(); }
    uint32_t done() const { return shared_->done.load(); }
    const Request& request() const { return shared_->request; }

  private:
    // What the transfer thread uses; shared with it so that a thread left to finish on its own
    // never touches freed memory.
    struct Shared {
        Request request;
        Progress progress;
        Finished finished;
        std::atomic<bool> cancel{false};
        std::atomic<State> state{State::kCreated};
        std::atomic<uint32_t> total{0};
        std::atomic<uint32_t> done{0};
        std::atomic<bool> threadEnded{false};
        std::mutex callbackMutex;  // held while a callback runs; Stop takes it to cancel
        std::mutex endMutex;
        std::condition_variable endCv;  // threadEnded set
    };

    static void Run(const std::shared_ptr<Shared>& shared);
    static bool Transfer(Shared& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace kestrel::recorder
