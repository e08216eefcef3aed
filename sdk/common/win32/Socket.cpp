// Sockets on Windows: Winsock, started once per process and never stopped (the library may be
// unloaded while another module still uses Winsock; the system cleans up at exit). Waits use
// select(), which reports a failed non-blocking connect in the exception set, where WSAPoll on
// older systems reports nothing.
#include "sdk/common/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace kestrel::recorder {
namespace {

// Longest single select wait, so cancel and the deadline are rechecked at least this often; with
// 250 ms left, the waits run 100, 100 and 50 ms.
constexpr int kSliceMs = 100;

bool StartWinsock() {
    // Function-local static: WSAStartup runs on the first call only, and a failure is remembered,
    // so every later Connect fails without retrying.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(std::intptr_t fd) {
    return static_cast<SOCKET>(fd);
}

bool Retry(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Closes the socket this object held before taking over the other's; the source is set to
        // -1 so it no longer refers to the socket.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ != -1) ::closesocket(Native(fd_));
    fd_ = -1;
}

void Socket::Shutdown() {
    if (fd_ != -1) ::shutdown(Native(fd_), SD_BOTH);
}

Socket Socket::Connect(const std::string& host, int port, int timeoutMs,
                       const std::atomic<bool>* cancel) {
    // A port outside 1-65535, an empty host or a failed Winsock start returns an invalid Socket,
    // as does every later failure.
    if (port <= 0 || port > 65535 || host.empty() || !StartWinsock()) return Socket();
    addrinfo hints{};
    // IPv4 only, and only the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return Socket();
    }
    // Not inherited by programs the host process starts (SOCK_CLOEXEC on Linux).
    const SOCKET native = ::WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    Socket s(native == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(native));
    // The deadline starts after name lookup, so the time getaddrinfo takes is not counted against
    // timeoutMs.
    const Clock::time_point deadline = DeadlineIn(timeoutMs);
    bool connected = false;
    u_long nonBlocking = 1;
    // Non-blocking, so connect returns at once and the wait below can honour the deadline and
    // cancel.
    if (s.valid() && ::ioctlsocket(native, FIONBIO, &nonBlocking) == 0) {
        const int rc = ::connect(native, found->ai_addr, static_cast<int>(found->ai_addrlen));
        if (rc == 0) {
            connected = true;
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK && s.WaitFor(POLLOUT, deadline, cancel)) {
            int error = 0;
            int len = sizeof error;
            // select marks a failed connect as ready too; SO_ERROR tells success (0) apart from a
            // refused or failed connect.
            connected = ::getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                     &len) == 0 &&
                        error == 0;
        }
    }
    ::freeaddrinfo(found);
    if (!connected) return Socket();
    // Disables Nagle's algorithm so small requests go out without delay; a failure to set it is
    // ignored.
    s.SetNoDelay();
    return s;
}

void Socket::SetNoDelay() {
    const BOOL one = TRUE;
    if (fd_ != -1) {
        ::setsockopt(Native(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                     sizeof one);
    }
}

bool Socket::WaitFor(short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    const SOCKET native = Native(fd_);
    for (;;) {
        if (cancel != nullptr && cancel->load()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const long sliceMs = static_cast<long>(std::min<long long>(left.count(), kSliceMs));
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (events & POLLIN) FD_SET(native, &readable);
        if (events & POLLOUT) FD_SET(native, &writable);
        FD_SET(native, &failed);
        timeval slice{0, sliceMs * 1000};
        // Winsock ignores the first argument; the sets alone pick the socket.
        const int rc = ::select(0, &readable, &writable, &failed, &slice);
        // An interrupted select just loops; any other error ends the wait as failed.
        if (rc == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) return false;
        if (rc > 0) return true;  // ready, or failed: the next call reports which
    }
}

bool Socket::SendAll(const void* data, size_t size, Clock::time_point deadline,
                     const std::atomic<bool>* cancel) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!valid() || !WaitFor(POLLOUT, deadline, cancel)) return false;
        // Sends at most 1 GiB per call so the length fits the int that send takes; the loop
        // continues with the remainder.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
        const int n = ::send(Native(fd_), p, chunk, 0);
        if (n == SOCKET_ERROR) {
            // A would-block after select reported ready loops back to wait again, within the same
            // deadline.
            if (Retry(::WSAGetLastError())) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Socket::ReceiveAll(void* data, size_t size, Clock::time_point deadline,
                        const std::atomic<bool>* cancel) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        if (!valid() || !WaitFor(POLLIN, deadline, cancel)) return false;
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
        // recv may return fewer bytes than asked for; the loop advances p and keeps reading until
        // size reaches 0.
        const int n = ::recv(Native(fd_), p, chunk, 0);
        if (n == 0) return false;  // peer closed
        if (n == SOCKET_ERROR) {
            if (Retry(::WSAGetLastError())) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kestrel::recorder
