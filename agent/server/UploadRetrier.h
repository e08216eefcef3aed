#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/server/HttpClient.h"

namespace kestrel {

class DailyLog;
class SettingsStore;
class UploadSpool;

// Sends the spooled uploads again, oldest first, on a thread of its own, so no retry ever holds
// up the window thread or a new swipe. Each Kick asks for one round, which first flushes the
// entries just spooled to the disk (UploadSpool::SyncPending); then entries are posted one at a
// time, in order, each with a fresh HttpClient to the current ServerAddr + "/catch.do"; a 200
// deletes the entry and the round goes on; any failure ends the round (the server is down), to be
// tried again at the next Kick. Corrupt entries are moved aside and skipped. Kicks that arrive
// during a round are merged into one further round.
//
// Stop ends a round at its next entry and ends the exchange in progress within the client's stop
// grace, then joins the thread; a Kick after Stop does nothing.
//
// Threading: Kick and SignalStop may be called from any thread; Start and Stop from one owner
// thread.
// REQUIRES: spool, settings and log outlive the object.
class UploadRetrier {
  public:
    UploadRetrier(UploadSpool& spool, SettingsStore& settings, DailyLog& log,
                  HttpClient::Timeouts timeouts = HttpClient::UploadTimeouts());
    ~UploadRetrier();  // Stop()
    UploadRetrier(const UploadRetrier&) = delete;
    UploadRetrier& operator=(const UploadRetrier&) = delete;

    // Starts the thread once; false when it runs already, was stopped or cannot be made.
    bool Start();
    void Kick();
    // Asks the thread to end and returns at once (shutdown signals every thread before joining).
    void SignalStop();
    // SignalStop, then waits for the thread.
    void Stop();

    // Rounds finished so far (for tests that wait for one).
    unsigned RoundsDone() const;

  private:
    void Run();
    void Round();

    UploadSpool& spool_;
    SettingsStore& settings_;
    DailyLog& log_;
    const HttpClient::Timeouts timeouts_;

    std::atomic<bool> stopping_{false};  // also the clients' stop flag
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool kicked_ = false;  // GUARDED_BY(mutex_)
    unsigned rounds_ = 0;  // GUARDED_BY(mutex_)
    std::thread thread_;   // owner thread only
};

}  // namespace kestrel
