/*
 * Sends CopyData and Show calls to a window's bus name as a blocking D-Bus client. Every call
 * first resolves the well-known name to its owner's unique name and compares that owner's Unix
 * user with ownerUid_. The call is then addressed to that unique name. Off the window thread Call
 * blocks directly. On the window thread the blocking call moves to a helper thread, while
 * SentCallQueue keeps running calls queued for this process's windows.
 */
#include "platform/linux/CopyDataHostLink.h"

#include <unistd.h>

#include <QByteArray>
#include <QDBusMessage>
#include <QVariant>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/linux/SentCallQueue.h"

namespace kestrel {

CopyDataHostLink::CopyDataHostLink(const std::string& title, QDBusConnection connection,
                                   int callTimeoutMs)
    : busName_(windowbus::BusNameFor(title)),
      connection_(std::move(connection)),
      callTimeoutMs_(callTimeoutMs),
      ownerUid_(geteuid()) {}

QString CopyDataHostLink::OwnerOfOurUser() {
    // The bus daemon never calls back, so these waits need no care on the window thread.
    auto askBus = [this](const char* method, const QString& argument) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
        ask << argument;
        return connection_.call(ask, QDBus::Block, callTimeoutMs_);
    };
    const QDBusMessage owner = askBus("GetNameOwner", busName_);
    // No owner, or no reply from the bus, yields an empty name, which every caller here treats as
    // no window.
    if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().isEmpty()) return {};
    const QString unique = owner.arguments().first().toString();
    const QDBusMessage user = askBus("GetConnectionUnixUser", unique);
    if (user.type() != QDBusMessage::ReplyMessage || user.arguments().isEmpty()) return {};
    return user.arguments().first().toUInt() == ownerUid_ ? unique : QString();
}

bool CopyDataHostLink::HostPresent() {
    return !OwnerOfOurUser().isEmpty();
}

bool CopyDataHostLink::Send(uint32_t code, const void* record, size_t size) {
    // The reply value goes into a throwaway; Send reports only whether the call was handled.
    int ignored = 0;
    return Call(code, record, size, &ignored);
}

bool CopyDataHostLink::Call(uint32_t code, const void* record, size_t size, int* reply) {
    const QString owner = OwnerOfOurUser();
    if (owner.isEmpty()) return false;

    QDBusMessage call =
        QDBusMessage::createMethodCall(owner, QString::fromLatin1(windowbus::kObjectPath),
                                       QString::fromLatin1(windowbus::kInterface),
                                       QString::fromLatin1(windowbus::kCopyDataMethod));
    call << static_cast<uint>(code)
         << QByteArray(static_cast<const char*>(record), static_cast<qsizetype>(size));
    // A missing window is never started on demand by the bus.
    call.setAutoStartService(false);

    QDBusMessage answer;
    SentCallQueue& windowCalls = SentCallQueue::Instance();
    if (!windowCalls.OnWindowThread()) {
        // Blocks for up to callTimeoutMs_; a timeout or an error reply comes back as a non-reply
        // message and gives false below.
        answer = connection_.call(call, QDBus::Block, callTimeoutMs_);
    } else {
        // The window thread must keep serving calls to its windows while it waits, as a thread
        // blocked in SendMessage does. The call is made on a helper thread; this thread runs the
        // incoming calls until the answer is there.
        struct Outcome {
            QDBusMessage answer;
            std::atomic<bool> done{false};
        };
        // Shared with the helper thread, which stores the answer before it sets done.
        auto outcome = std::make_shared<Outcome>();
        std::thread caller([this, call, outcome, &windowCalls] {
            outcome->answer = connection_.call(call, QDBus::Block, callTimeoutMs_);
            outcome->done.store(true);
            // done is set before Notify, so the wait's predicate already sees true when the window
            // thread wakes.
            windowCalls.Notify();
        });
        // Runs queued incoming calls on this thread until the predicate holds, so the join that
        // follows only collects a thread whose call has finished.
        windowCalls.WaitRunning([&outcome] { return outcome->done.load(); });
        caller.join();
        answer = outcome->answer;
    }
    if (answer.type() != QDBusMessage::ReplyMessage) return false;
    // A reply with no arguments still counts as handled and leaves *reply unchanged.
    if (!answer.arguments().isEmpty()) *reply = answer.arguments().first().toInt();
    return true;
}

bool CopyDataHostLink::ShowWindow(int timeoutMs) {
    const QString owner = OwnerOfOurUser();
    if (owner.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        owner, QString::fromLatin1(windowbus::kObjectPath),
        QString::fromLatin1(windowbus::kInterface), QString::fromLatin1(windowbus::kShowMethod));
    call.setAutoStartService(false);
    // Blocks this thread without serving queued calls, unlike Call on the window thread.
    const QDBusMessage answer = connection_.call(call, QDBus::Block, timeoutMs);
    // A reply whose first argument is false, or that carries no argument, reads as not shown.
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().first().toBool();
}

}  // namespace kestrel
