#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <atomic>
#include <functional>
#include <map>

namespace kestrel {

// The bus object of one window: serves org.kestrel.Window.CopyData and Show at "/". It lives on
// the service's receiver thread, checks the caller and hands each accepted call on with its
// message, whose reply is sent later (delayed reply) by whoever runs the call.
//
// Callers must run as the same user as this process. The session bus daemon already admits only
// connections of its own user, so a foreign caller can only appear on a bus configured to admit
// others; the check keeps that from reaching the handler. The caller's user is asked of the bus
// once per connection (unique names are never reused on a bus) and remembered.
class CopyDataEndpoint : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrel.Window")
  public:
    using Deliver = std::function<void(uint32_t code, QByteArray data, QDBusMessage call)>;
    using DeliverShow = std::function<void(QDBusMessage call)>;

    CopyDataEndpoint(QDBusConnection connection, Deliver deliver, DeliverShow deliverShow);

    // The user whose calls are accepted; this process's user by default.
    void SetAllowedUser(uid_t uid) { allowedUid_.store(uid); }

  public slots:
    // The reply (the handler's result) is sent by the delivered call, not by this return value.
    int CopyData(uint code, const QByteArray& data);
    // Brings the window to the front (the stand-in of showing a window found by its title); the
    // reply says whether the window could be shown.
    bool Show();

  private:
    bool CallerAllowed(const QString& sender);

    QDBusConnection connection_;
    Deliver deliver_;
    DeliverShow deliverShow_;
    std::atomic<uid_t> allowedUid_;
    std::map<QString, uid_t> callerUids_;  // receiver thread only
};

}  // namespace kestrel
