#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::recorder {

// A connected (or listening) TCP socket, closed by the destructor. Blocking I/O is done with
// poll() (select() on Windows) against a deadline in short slices, so that every wait is bounded
// and a cancel flag (when given) ends it within about 100 ms. The handle is a file descriptor, or
// a SOCKET on Windows (win32/Socket.cpp); -1 is no socket on both.
class Socket {
  public:
    using Clock = std::chrono::steady_clock;

    Socket() = default;
    explicit Socket(std::intptr_t fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to a dotted IPv4 address or host name. Returns an invalid socket on failure or
    // after timeoutMs.
    static Socket Connect(const std::string& host, int port, int timeoutMs,
                          const std::atomic<bool>* cancel = nullptr);

    bool valid() const { return fd_ >= 0; }
    std::intptr_t fd() const { return fd_; }
    void Close();
    // Wakes every thread blocked on this socket; they see the peer gone. The fd stays open.
    void Shutdown();
    // Sends each write at once instead of holding a short one back until the previous one is
    // acknowledged: a frame goes out as header and payload, and the peer delays its
    // acknowledgement by up to 40 ms. Both ends of the recorder protocol set it.
    void SetNoDelay();

    // Sends or receives exactly size bytes before the deadline. False on error, peer close,
    // deadline or cancel.
    bool SendAll(const void* data, size_t size, Clock::time_point deadline,
                 const std::atomic<bool>* cancel = nullptr);
    bool ReceiveAll(void* data, size_t size, Clock::time_point deadline,
                    const std::atomic<bool>* cancel = nullptr);

  private:
    // Waits for the event; false on deadline, cancel or error.
    bool WaitFor(short events, Clock::time_point deadline, const std::atomic<bool>* cancel);

    std::intptr_t fd_ = -1;
};

inline Socket::Clock::time_point DeadlineIn(int ms) {
    return Socket::Clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace kestrel::recorder
