#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <string>

namespace kestrel {

class CopyDataEndpoint;

// A top-level window as the host link sees it: owns the bus name "org.kestrel.window.<title>"
// while it runs and hands every CopyData call to its handler on the window thread; the caller
// waits until the handler has returned and gets its result as the reply. A Show call runs the
// show handler there (when one is set; the reply says whether it was) to bring the window to the
// front, as a second start of the agent does.
//
// Calls arrive on a receiver thread of the service and are queued for the window thread
// (SentCallQueue), where they run from the event loop, or inside a CopyDataHostLink::Send that the
// window thread is blocked in. Only callers of this process's user are served (AccessDenied for
// others).
//
// REQUIRES: constructed, started, stopped and destroyed on the window thread, the thread of the
// QCoreApplication; one service per connection (each serves the object path "/").
class DbusWindowService {
  public:
    using Handler = std::function<int(uint32_t code, const QByteArray& data)>;
    using ShowHandler = std::function<void()>;

    DbusWindowService(std::string title, Handler handler,
                      QDBusConnection connection = QDBusConnection::sessionBus());
    ~DbusWindowService();
    DbusWindowService(const DbusWindowService&) = delete;
    DbusWindowService& operator=(const DbusWindowService&) = delete;

    // Claims the bus name and starts serving. Returns false, serving nothing, when the session
    // bus cannot be reached, or when the name already has an owner (the window already exists:
    // another agent or host holds it) — the name is never taken over or queued for. *error (if
    // given) then says why, with the owner's process id when the bus tells it.
    bool Start(std::string* error = nullptr);
    // Gives the name up and stops serving. Calls not yet handled get an error reply. Idempotent.
    void Stop();
    bool Running() const { return endpoint_ != nullptr; }
    // What a Show call runs. REQUIRES: set before Start.
    void SetShowHandler(ShowHandler handler);

    const QString& BusName() const { return busName_; }

    // Serve callers of another user instead (tests of the caller check). REQUIRES: Running().
    void SetAllowedUserForTesting(uid_t uid);

  private:
    struct Shared;  // what queued calls need; outlives the service while calls hold it

    const QString busName_;
    QDBusConnection connection_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QThread> receiver_;
    CopyDataEndpoint* endpoint_ = nullptr;  // lives on receiver_, deleted once it has stopped
};

}  // namespace kestrel
