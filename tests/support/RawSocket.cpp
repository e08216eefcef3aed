/*
 * The POSIX side of RawSocket: each wait first polls for readability within waitMs and only then
 * accepts or receives, so no wait outlasts its bound. Sockets are made close-on-exec, so programs
 * the tests start do not inherit them.
 */
#include "tests/support/RawSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::test {
namespace {

// Whether fd becomes readable (bytes, end of stream or error) within waitMs.
bool Readable(std::intptr_t fd, int waitMs) {
    // poll returns 0 on timeout and -1 on error; both count as not readable, and a negative waitMs
    // waits with no bound.
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    return poll(&p, 1, waitMs) > 0;
}

}  // namespace

void RawSocket::Close() {
    if (handle_ != -1) close(static_cast<int>(handle_));
    handle_ = -1;
}

RawSocket RawSocket::ListenOnLoopback() {
    RawSocket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which LocalPort reads back.
    addr.sin_port = 0;
    const int fd = static_cast<int>(listener.handle_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        // The failed listener closes its handle as it goes out of scope, and an invalid socket is
        // returned.
        return RawSocket();
    }
    return listener;
}

int RawSocket::LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

RawSocket RawSocket::Accept(int waitMs) const {
    if (!Readable(handle_, waitMs)) return RawSocket();
    // accept4 gives -1 on failure, which makes an invalid RawSocket.
    return RawSocket(accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC));
}

bool RawSocket::ReceiveSome(std::string& out, int waitMs) const {
    if (!Readable(handle_, waitMs)) return false;
    char buffer[65536];
    ssize_t n = recv(static_cast<int>(handle_), buffer, sizeof buffer, 0);
    // 0 means the peer ended the stream and below 0 an error; either leaves out unchanged.
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    return true;
}

bool RawSocket::SendAll(const std::string& text) const {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n =
            send(static_cast<int>(handle_), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool RawSocket::PeerClosed(int waitMs) const {
    if (!Readable(handle_, waitMs)) return false;
    char byte;
    // Peeking leaves any bytes for a later ReceiveSome; a result of 0 means an orderly close,
    // below 0 a reset.
    return recv(static_cast<int>(handle_), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace kestrel::test
