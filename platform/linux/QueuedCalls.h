#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrel {

// Calls handed from any thread to the thread of this object's event loop, each run there once,
// in the order posted, one posted event per call (so they keep their place among the loop's other
// events). Calls still queued when the object is destroyed are dropped unrun.
//
// Why not QMetaObject::invokeMethod with a functor: the functor's slot object is built on the
// posting thread and read on the loop's thread, and the only thing ordering the two is the lock
// inside Qt's event queue, which ThreadSanitizer cannot see into (Qt is not built with it). Here
// the call crosses under a std::mutex and only a by-name invocation crosses Qt's queue, so every
// hand-off is visible to the sanitizer and a race it reports is ours.
//
// Thread-safety: Post from any thread; the calls run on the object's thread.
class QueuedCalls : public QObject {
    Q_OBJECT
  public:
    explicit QueuedCalls(QObject* parent = nullptr);
    ~QueuedCalls() override;

    void Post(std::function<void()> call);

  private:
    Q_INVOKABLE void RunOne();

    std::mutex callsLock_;
    std::deque<std::function<void()>> calls_;  // GUARDED_BY(callsLock_)
};

}  // namespace kestrel
