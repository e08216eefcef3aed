#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kestrel {

// A connected socket that another library (libcurl) made and owns, used for a last exchange
// before that library lets go of it. Closing it stays the owner's: ShutDown() only ends the
// connection, so the owner's own later calls on it fail at once instead of waiting.
//
// The handle is the system's socket (a descriptor on Linux, a SOCKET on Windows) as an integer;
// -1 is none, and every call on none fails or does nothing. Used by the thread that borrows it.
class BorrowedSocket {
  public:
    explicit BorrowedSocket(std::intptr_t socket) : socket_(socket) {}

    // Sends bytes, as much as the socket takes at once (a few bytes go whole). Never raises
    // SIGPIPE. False when nothing could be sent.
    bool Send(std::string_view bytes);
    // Waits up to limit until something can be read (or the peer has closed). Returns whether it
    // could before the limit.
    bool WaitReadable(std::chrono::milliseconds limit);
    // Ends the connection both ways.
    void ShutDown();

  private:
    std::intptr_t socket_;
};

}  // namespace kestrel
