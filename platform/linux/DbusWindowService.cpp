/*
 * Publishes one window on the session bus. Start binds SentCallQueue to the window thread and runs
 * a CopyDataEndpoint on its own receiver thread. It registers the endpoint at the object path,
 * then claims the bus name with no queueing and no replacement. The endpoint's callbacks only push
 * closures onto SentCallQueue. Those closures run on the window thread, call the handler or the
 * show handler, and send the reply themselves. They hold Shared rather than the service, so a call
 * still queued after Stop finds serving false and gets an error reply.
 */
#include "platform/linux/DbusWindowService.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariant>

#include "platform/linux/CopyDataEndpoint.h"
#include "platform/linux/SentCallQueue.h"
#include "platform/linux/WindowBus.h"

namespace kestrel {

// Touched only on the window thread (queued calls run there, and so does Stop).
struct DbusWindowService::Shared {
    Handler handler;
    QDBusConnection connection;
    // Cleared by Stop so that queued calls left behind answer with an error instead of reaching
    // the handler.
    bool serving = true;
    ShowHandler show;
};

namespace {

// The process id of the name's owner as the bus reports it; 0 when unknown.
uint OwnerPid(const QDBusConnection& connection, const QString& name) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    ask << name;
    const QDBusMessage answer = connection.call(ask, QDBus::Block);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return 0;
    return answer.arguments().first().toUInt();
}

void SetError(std::string* error, const QString& text) {
    if (error != nullptr) *error = text.toStdString();
}

}  // namespace

DbusWindowService::DbusWindowService(std::string title, Handler handler, QDBusConnection connection)
    : busName_(windowbus::BusNameFor(title)),
      connection_(std::move(connection)),
      shared_(std::make_shared<Shared>(Shared{std::move(handler), connection_, true, {}})) {}

DbusWindowService::~DbusWindowService() {
    Stop();
}

bool DbusWindowService::Start(std::string* error) {
    // A second Start on a running service does nothing and reports success.
    if (Running()) return true;
    if (!connection_.isConnected()) {
        SetError(error, QStringLiteral("the D-Bus session bus cannot be reached: ") +
                            connection_.lastError().message());
        return false;
    }
    // Binds SentCallQueue to this thread before any call can be pushed onto it.
    SentCallQueue::Instance().BindWindowThread();
    shared_->serving = true;

    receiver_ = std::make_unique<QThread>();
    receiver_->setObjectName(QStringLiteral("hostlink-receiver"));
    auto* endpoint = new CopyDataEndpoint(
        connection_,
        [shared = shared_](uint32_t code, QByteArray data, QDBusMessage call) {
            SentCallQueue::Instance().Push(
                [shared, code, data = std::move(data), call = std::move(call)] {
                    if (!shared->serving) {
                        shared->connection.send(call.createErrorReply(
                            QDBusError::UnknownObject, QStringLiteral("the window has closed")));
                        return;
                    }
                    // The handler's int becomes the reply, which releases the caller blocked in
                    // CopyDataHostLink::Call.
                    const int result = shared->handler(code, data);
                    shared->connection.send(call.createReply(QVariant::fromValue<int>(result)));
                });
        },
        [shared = shared_](QDBusMessage call) {
            SentCallQueue::Instance().Push([shared, call = std::move(call)] {
                // With no show handler, or after Stop, the reply is false and nothing is shown.
                const bool shown = shared->serving && shared->show;
                if (shown) shared->show();
                shared->connection.send(call.createReply(QVariant::fromValue<bool>(shown)));
            });
        });
    // Slots then run on receiver_, so an incoming call waiting on the bus for its caller's user
    // never blocks the window thread.
    endpoint->moveToThread(receiver_.get());
    receiver_->start();
    endpoint_ = endpoint;

    // The object first, then the name: a call that follows the name at once finds the object.
    if (!connection_.registerObject(QString::fromLatin1(windowbus::kObjectPath), endpoint_,
                                    QDBusConnection::ExportAllSlots)) {
        SetError(error, QStringLiteral("the object path / is already served on this connection"));
        // Running() is already true here, so Stop tears down the thread and the endpoint made
        // above.
        Stop();
        return false;
    }
    QDBusConnectionInterface* bus = connection_.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        bus->registerService(busName_, QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Asked only to make the message more useful; 0 leaves the process id out.
        const uint pid = OwnerPid(connection_, busName_);
        SetError(error,
                 claimed.isValid()
                     ? QStringLiteral("the bus name %1 is already owned by another program%2")
                           .arg(busName_,
                                pid != 0 ? QStringLiteral(" (process %1)").arg(pid) : QString())
                     : QStringLiteral("the bus name %1 cannot be claimed: %2")
                           .arg(busName_, claimed.error().message()));
        Stop();
        return false;
    }
    return true;
}

void DbusWindowService::Stop() {
    if (!Running()) return;
    connection_.interface()->unregisterService(busName_);
    connection_.unregisterObject(QString::fromLatin1(windowbus::kObjectPath));
    // The receiver thread is stopped and joined before its endpoint is deleted, so no slot is
    // still running on it.
    receiver_->quit();
    receiver_->wait();
    delete endpoint_;
    endpoint_ = nullptr;
    receiver_.reset();
    // Calls already queued for this window are answered with an error rather than left waiting.
    shared_->serving = false;
    // Runs what is still queued, so each pending caller gets the error reply now rather than
    // waiting for its timeout.
    SentCallQueue::Instance().RunPending();
}

void DbusWindowService::SetShowHandler(ShowHandler handler) {
    shared_->show = std::move(handler);
}

void DbusWindowService::SetAllowedUserForTesting(uid_t uid) {
    if (endpoint_ != nullptr) endpoint_->SetAllowedUser(uid);
}

}  // namespace kestrel
