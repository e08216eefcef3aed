#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// The agent's side of the link to the host program (the site's registration software): the
// window titled "THIRD_AGENT_HEART". Implementations look the host up anew for every call.
//
// Thread-safety: Send may be called from any thread at the same time (worker, heartbeat, window
// thread, a vendor library's thread); the agent does not serialise its sends.
class HostLink {
  public:
    virtual ~HostLink() = default;

    // Whether the host window exists right now.
    virtual bool HostPresent() = 0;

    // Sends one record with its message code and blocks until the host has handled it, as
    // SendMessage does. The record may live on the caller's stack. Returns false, having sent
    // nothing, when the host window is missing; true once the host has handled the message.
    virtual bool Send(uint32_t code, const void* record, size_t size) = 0;
};

}  // namespace kestrel
