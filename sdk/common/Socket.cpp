/*
 * Implements Socket on POSIX with non-blocking descriptors. Every connect, send and receive waits
 * in WaitFor, which polls in slices of at most kSliceMs until the deadline and checks the cancel
 * flag between slices.
 */
#include "sdk/common/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::recorder {
namespace {

constexpr int kSliceMs = 100;

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The descriptor already held is closed first, so moving into a live socket does not leak
        // it.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Socket Socket::Connect(const std::string& host, int port, int timeoutMs,
                       const std::atomic<bool>* cancel) {
    if (port <= 0 || port > 65535 || host.empty()) return Socket();
    addrinfo hints{};
    // Only IPv4 is requested, and only the first address returned is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return Socket();
    }
    Socket s(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The deadline starts after name resolution, so time spent in getaddrinfo is not counted
    // against timeoutMs.
    const Clock::time_point deadline = DeadlineIn(timeoutMs);
    bool connected = false;
    if (s.valid()) {
        int rc = ::connect(s.fd_, found->ai_addr, found->ai_addrlen);
        if (rc == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && s.WaitFor(POLLOUT, deadline, cancel)) {
            int error = 0;
            socklen_t len = sizeof error;
            connected = ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }
    ::freeaddrinfo(found);
    if (!connected) return Socket();
    s.SetNoDelay();
    return s;
}

void Socket::SetNoDelay() {
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool Socket::WaitFor(short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is truncated to whole milliseconds, so less than 1 ms left counts as
        // expired.
        if (left.count() <= 0) return false;
        pollfd p{static_cast<int>(fd_), events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kSliceMs)));
        // EINTR, like a slice that timed out, loops back to recheck cancel and the deadline.
        if (rc < 0 && errno != EINTR) return false;
        // Hang-up and error count as ready, so the following send or recv reports the failure
        // instead of waiting out the deadline.
        if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool Socket::SendAll(const void* data, size_t size, Clock::time_point deadline,
                     const std::atomic<bool>* cancel) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (!valid() || !WaitFor(POLLOUT, deadline, cancel)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error rather than a SIGPIPE.
        ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            // A spurious wake-up goes back to WaitFor, which still honours the deadline and
            // cancel.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Socket::ReceiveAll(void* data, size_t size, Clock::time_point deadline,
                        const std::atomic<bool>* cancel) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        if (!valid() || !WaitFor(POLLIN, deadline, cancel)) return false;
        ssize_t n = ::recv(fd_, p, size, 0);
        if (n == 0) return false;  // peer closed
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kestrel::recorder
