/*
 * Sends on, waits on and shuts down a socket descriptor; a negative descriptor makes each call
 * fail or do nothing.
 */
#include "platform/BorrowedSocket.h"

#include <poll.h>
#include <sys/socket.h>

namespace kestrel {

bool BorrowedSocket::Send(std::string_view bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer fail rather than raise SIGPIPE.
    return socket_ >= 0 &&
           send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
}

bool BorrowedSocket::WaitReadable(std::chrono::milliseconds limit) {
    if (socket_ < 0) return false;
    pollfd answer{static_cast<int>(socket_), POLLIN, 0};
    return poll(&answer, 1, static_cast<int>(limit.count())) > 0;
}

void BorrowedSocket::ShutDown() {
    if (socket_ >= 0) shutdown(static_cast<int>(socket_), SHUT_RDWR);
}

}  // namespace kestrel
