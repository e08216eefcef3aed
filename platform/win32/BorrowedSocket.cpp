/*
 * Windows side of BorrowedSocket: sends on, polls and shuts down a socket held as an integer,
 * where -1 means no socket; nothing here closes it.
 */
#include "platform/BorrowedSocket.h"

#include <winsock2.h>

namespace kestrel {
namespace {

SOCKET AsSocket(std::intptr_t socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

bool BorrowedSocket::Send(std::string_view bytes) {
    return socket_ != -1 &&
           send(AsSocket(socket_), bytes.data(), static_cast<int>(bytes.size()), 0) > 0;
}

// True only when normal data becomes readable within limit; a timeout or a poll error gives false.
bool BorrowedSocket::WaitReadable(std::chrono::milliseconds limit) {
    if (socket_ == -1) return false;
    WSAPOLLFD answer{AsSocket(socket_), POLLRDNORM, 0};
    return WSAPoll(&answer, 1, static_cast<INT>(limit.count())) > 0;
}

void BorrowedSocket::ShutDown() {
    if (socket_ != -1) shutdown(AsSocket(socket_), SD_BOTH);
}

}  // namespace kestrel
