// Any byte stream a recorder (or whatever answers on its port) sends to a vendor library: framed
// as the libraries read it, each frame's payload decoded as its type's answer is.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "sdk/common/FrameIo.h"
#include "sdk/common/Socket.h"
#include "sdk/common/WireBuffer.h"

namespace {

using namespace kestrel::recorder;

uint32_t LargestAnswer(FrameType type) {
    return type == FrameType::kCapture || type == FrameType::kClipData ? kMaxPayload
                                                                       : kMaxSmallPayload;
}

void Decode(const Frame& frame) {
    WireReader reader(frame.payload);
    switch (frame.type) {
        case FrameType::kLogin:
            reader.Text();
            reader.U16();
            reader.U16();
            break;
        case FrameType::kStartLive:
        case FrameType::kDownload:
            reader.U32();
            break;
        case FrameType::kSetTime:
            reader.Time();
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input must fit the socket's buffer, so that one write before reading cannot
    // block; libFuzzer's inputs are a few KiB unless told otherwise.
    if (size > 64 * 1024) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(fds[1], data + sent, size - sent);
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);

    Socket socket(fds[0]);
    Frame frame;
    // The first frame is read as the login answer; the type it claims then picks the bound of
    // the next, as a library that expects that answer would.
    uint32_t bound = kMaxSmallPayload;
    while (ReceiveFrame(socket, &frame, bound, DeadlineIn(1000), 1000)) {
        if (frame.payload.size() > bound) std::abort();
        Decode(frame);
        bound = LargestAnswer(frame.type);
    }
    return 0;
}
