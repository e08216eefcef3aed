#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrel {

// Calls that arrived over the host link for the windows of this process and wait for the window
// thread (the Qt GUI thread) to run them; their callers block until they have run.
//
// A queued call reaches the window thread in one of two ways: through a queued call into the
// window thread's event loop, or, while the window thread itself blocks in a send of its own
// (CopyDataHostLink::Send), through that send's wait, which runs queued calls as they come and
// nothing else. The second is what SendMessage does with messages sent to a waiting thread: a
// host that, while handling our message, sends one back to the agent is served instead of
// dead-locking with us, and timers or posted work still wait for the event loop.
//
// Thread-safety: Push and Notify from any thread; RunPending and WaitRunning only on the window
// thread.
class SentCallQueue {
  public:
    // The one queue of the process (window messages are per thread; the agent has one window
    // thread).
    static SentCallQueue& Instance();

    // The current thread becomes the window thread. REQUIRES: it is the thread of the
    // QCoreApplication, which runs the event loop that RunPending is posted to. Binding again
    // from the same thread does nothing.
    void BindWindowThread();
    bool OnWindowThread() const;

    // Queues call for the window thread and wakes it (its event loop, or a WaitRunning).
    void Push(std::function<void()> call);

    // Runs every queued call, in order of arrival, including those queued meanwhile.
    // REQUIRES: window thread.
    void RunPending();

    // Blocks until finished() returns true, running queued calls as they arrive. finished is
    // tested under the queue's lock, after each call and after each Notify.
    // REQUIRES: window thread.
    void WaitRunning(const std::function<bool()>& finished);

    // Makes a WaitRunning test its condition again. Set the condition before calling it.
    void Notify();

  private:
    SentCallQueue() = default;

    mutable std::mutex queueLock_;
    std::condition_variable wake_;             // a call was queued or a condition changed
    std::deque<std::function<void()>> calls_;  // GUARDED_BY(queueLock_)
    std::thread::id windowThread_;             // GUARDED_BY(queueLock_)
    bool drainPosted_ = false;                 // GUARDED_BY(queueLock_)
};

}  // namespace kestrel
