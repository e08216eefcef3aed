/*
 * Implements the bus slots of one window. Each CopyData or Show call is first checked against the
 * caller's Unix user. It is then handed on with a delayed reply, so the callback's code, which
 * runs later, sends the answer.
 */
#include "platform/linux/CopyDataEndpoint.h"

#include <unistd.h>

#include <QDBusError>
#include <QVariant>

namespace kestrel {
namespace {

// Unique names of callers kept before the memory is given back; a host reconnecting all day
// never grows the map without bound.
constexpr size_t kCallerCacheLimit = 256;

}  // namespace

CopyDataEndpoint::CopyDataEndpoint(QDBusConnection connection, Deliver deliver,
                                   DeliverShow deliverShow)
    : connection_(std::move(connection)),
      deliver_(std::move(deliver)),
      deliverShow_(std::move(deliverShow)),
      allowedUid_(getuid()) {}

int CopyDataEndpoint::CopyData(uint code, const QByteArray& data) {
    const QDBusMessage call = message();
    if (!CallerAllowed(call.service())) {
        sendErrorReply(QDBusError::AccessDenied,
                       QStringLiteral("CopyData is accepted only from the same user"));
        return 0;
    }
    // A delayed reply stops Qt from replying with the slot's return value; the delivered call must
    // send its own reply.
    setDelayedReply(true);
    deliver_(code, data, call);
    return 0;
}

bool CopyDataEndpoint::Show() {
    const QDBusMessage call = message();
    if (!CallerAllowed(call.service())) {
        sendErrorReply(QDBusError::AccessDenied,
                       QStringLiteral("Show is accepted only from the same user"));
        return false;
    }
    setDelayedReply(true);
    deliverShow_(call);
    // This value is never sent, because the reply is delayed.
    return false;
}

bool CopyDataEndpoint::CallerAllowed(const QString& sender) {
    auto known = callerUids_.find(sender);
    if (known == callerUids_.end()) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        ask << sender;
        // Blocks the receiver thread while the bus daemon answers; only the first call from each
        // unique name pays for this.
        const QDBusMessage answer = connection_.call(ask, QDBus::Block);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            return false;  // unknown caller: not provably ours
        }
        // A full cache is emptied at once rather than trimmed; a caller dropped from it is simply
        // asked about again on its next call.
        if (callerUids_.size() >= kCallerCacheLimit) callerUids_.clear();
        known = callerUids_.emplace(sender, answer.arguments().first().toUInt()).first;
    }
    return known->second == allowedUid_.load();
}

}  // namespace kestrel
