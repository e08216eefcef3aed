// Winsock, started once per process and left to the system to clean up at exit. Waits use
// select().
#include "tests/support/RawSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace kestrel::test {
namespace {

// The static local runs WSAStartup once, even with several threads, and every later call returns
// that first outcome, so a failed start is never tried again.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Whether the socket becomes readable (bytes, end of stream, error or a waiting connection)
// within waitMs.
bool Readable(std::intptr_t handle, int waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(handle), &readable);
    // The wait is split into seconds and microseconds: 2500 ms becomes {2, 500000}.
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    // Winsock ignores select's first argument; a timeout (0) and a select error (-1) both give
    // false.
    return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

std::intptr_t Handle(SOCKET socket) {
    // -1 stands for no socket, the same mark Close leaves, so a failed socket() or accept() yields
    // an empty RawSocket.
    return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

}  // namespace

void RawSocket::Close() {
    if (handle_ != -1) closesocket(Native(handle_));
    // Resetting to -1 makes a second Close do nothing.
    handle_ = -1;
}

RawSocket RawSocket::ListenOnLoopback() {
    if (!StartWinsock()) return RawSocket();
    RawSocket listener(Handle(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!listener.valid()) return listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which LocalPort reads back.
    addr.sin_port = 0;
    const SOCKET s = Native(listener.handle_);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
        return RawSocket();
    }
    return listener;
}

int RawSocket::LocalPort() const {
    sockaddr_in addr{};
    int len = sizeof addr;
    // Gives 0 when the name cannot be read; the port arrives in network byte order, hence ntohs.
    if (getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

RawSocket RawSocket::Accept(int waitMs) const {
    // A listening socket turns readable when a connection waits, so accept does not block after
    // this; a timeout gives an empty RawSocket.
    if (!Readable(handle_, waitMs)) return RawSocket();
    return RawSocket(Handle(accept(Native(handle_), nullptr, nullptr)));
}

bool RawSocket::ReceiveSome(std::string& out, int waitMs) const {
    if (!Readable(handle_, waitMs)) return false;
    char buffer[65536];
    int n = recv(Native(handle_), buffer, sizeof buffer, 0);
    // 0 is end of stream and a negative count an error; both give false, as does a timeout, and
    // out is left as it was.
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    return true;
}

bool RawSocket::SendAll(const std::string& text) const {
    size_t sent = 0;
    while (sent < text.size()) {
        // Pieces of at most 1 MiB keep send's int length in range, and the loop resumes after
        // partial sends: 3 MiB takes at least three calls.
        const size_t piece = std::min<size_t>(text.size() - sent, 1 << 20);
        int n = send(Native(handle_), text.data() + sent, static_cast<int>(piece), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool RawSocket::PeerClosed(int waitMs) const {
    if (!Readable(handle_, waitMs)) return false;
    char byte;
    // MSG_PEEK leaves the byte queued: 1 means data waits (false), 0 an orderly close, a negative
    // count an error.
    return recv(Native(handle_), &byte, 1, MSG_PEEK) <= 0;
}

}  // namespace kestrel::test
