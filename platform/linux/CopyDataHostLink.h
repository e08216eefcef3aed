#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QString>
#include <string>

#include "platform/HostLink.h"
#include "platform/linux/WindowBus.h"

namespace kestrel {

// HostLink over the D-Bus session bus: the window titled "THIRD_AGENT_HEART" is the bus name
// "org.kestrel.window.THIRD_AGENT_HEART". The owner of the name is asked for anew for every
// message (NameHasOwner); a message is one blocking CopyData call that returns when the receiver
// has handled it. Pointed at another title (host-sim sends to "QV_AGENT_SNAP"), it is the same
// link in the other direction.
//
// Only a window whose owner runs as this process's user counts: on a bus that admits other users,
// a name taken by another user is treated as no window at all, and nothing is sent to it. The
// message goes to the connection that was checked (its unique name), so the name cannot change
// hands between the check and the call.
//
// A receiver that does not answer within the call timeout (30 s by default) counts as not
// having handled the message: Send returns false and the thread goes on.
//
// Thread-safety: Send and HostPresent may run on any threads at once (the connection is
// thread-safe). On the window thread a Send keeps serving calls made to this process's windows
// while it waits (SentCallQueue), so a host that calls the agent while handling the agent's
// message does not dead-lock with it.
class CopyDataHostLink : public HostLink {
  public:
    explicit CopyDataHostLink(const std::string& title = windowbus::kHostWindowTitle,
                              QDBusConnection connection = QDBusConnection::sessionBus(),
                              int callTimeoutMs = windowbus::kDefaultCallTimeoutMs);

    bool HostPresent() override;
    bool Send(uint32_t code, const void* record, size_t size) override;

    // Send that also gives the receiver's reply. *reply is left alone when false is returned.
    bool Call(uint32_t code, const void* record, size_t size, int* reply);

    // Asks the window to come to the front (its Show method); true when it did. Waits at most
    // timeoutMs. REQUIRES: not on the window thread of a window of this process.
    bool ShowWindow(int timeoutMs = 5000);

    const QString& BusName() const { return busName_; }

    // Tests: the user the window's owner must run as (default: this process's user).
    void SetExpectedOwnerForTesting(uid_t uid) { ownerUid_ = uid; }

  private:
    // The unique bus name of the window's owner when it runs as ownerUid_; "" otherwise.
    QString OwnerOfOurUser();

    const QString busName_;
    QDBusConnection connection_;
    const int callTimeoutMs_;
    uid_t ownerUid_;
};

}  // namespace kestrel
