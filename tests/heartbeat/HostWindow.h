#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/HostLink.h"

namespace kestrel::test {

// The host program's window "THIRD_AGENT_HEART" inside the test process, and the agent's link to
// it, as each build meets them: on Linux a window service on the private session bus (the test
// runs under dbus-run-session), on Windows a real top-level window receiving WM_COPYDATA; the
// agent's side is CopyDataHostLink in both (on Windows FindWindow + SendMessageTimeout).
//
// The window's handler runs on the thread that opened it (the test's main thread) while that
// thread runs its event loop (test::WaitUntil): a send to the window waits until then.
//
// REQUIRES: made, opened, closed and destroyed on the main thread.
class HostWindow {
  public:
    // Gets the message code and the record's bytes; its return is the message's result.
    using Handler = std::function<int(uint32_t code, const std::string& record)>;

    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Whether the window can be opened here at all; *why says what is missing when not.
    bool Usable(std::string* why) const;

    // Opens the window (the host starts); false, with *error, when it cannot.
    bool Open(Handler handler, std::string* error);
    // Closes the window (the host quits). Idempotent.
    void Close();

    // The agent's link to the window, which looks the window up anew for every message.
    HostLink& AgentLink();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kestrel::test
