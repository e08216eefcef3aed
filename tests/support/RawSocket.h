#pragma once

#include <cstdint>
#include <string>

namespace kestrel::test {

// A TCP socket of the test servers, the same on every build: a listener on 127.0.0.1 or one
// connection it accepted, closed when the object goes. Every wait is bounded. The handle is a
// file descriptor, or a SOCKET on Windows (win32/RawSocket.cpp); -1 is no socket on both.
class RawSocket {
  public:
    RawSocket() = default;
    ~RawSocket() { Close(); }
    RawSocket(RawSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // A listener on 127.0.0.1 and a port the system picks; invalid when none can be made.
    static RawSocket ListenOnLoopback();

    bool valid() const { return handle_ != -1; }
    // The port the socket is bound to; 0 when it has none.
    int LocalPort() const;
    // Waits up to waitMs for a connection to the listener; invalid when none came.
    RawSocket Accept(int waitMs) const;
    // Waits up to waitMs for bytes and appends what came to out; false on timeout, end of the
    // stream or error.
    bool ReceiveSome(std::string& out, int waitMs) const;
    // Writes all of text; false when the peer went away.
    bool SendAll(const std::string& text) const;
    // Waits up to waitMs for the peer to send or close; true when it closed or reset its end.
    // Bytes it sent stay unread.
    bool PeerClosed(int waitMs = 0) const;

  private:
    explicit RawSocket(std::intptr_t handle) : handle_(handle) {}
    void Close();

    std::intptr_t handle_ = -1;
};

// A loopback port on which nothing listens (a listener's port, closed again at once).
inline int UnusedPort() {
    return RawSocket::ListenOnLoopback().LocalPort();
}

}  // namespace kestrel::test
