/*
 * Reads and writes single protocol frames over a Socket: a 12-byte header of magic, type, status
 * and payload length, followed by the payload.
 */
#include "sdk/common/FrameIo.h"

#include <algorithm>

#include "sdk/common/WireBuffer.h"

namespace kestrel::recorder {

bool SendFrame(Socket& socket, FrameType type, uint16_t status, const uint8_t* payload, size_t size,
               Socket::Clock::time_point deadline, const std::atomic<bool>* cancel) {
    // Checked before anything is sent, so an oversized payload leaves the connection untouched.
    if (size > kMaxPayload) return false;
    WireWriter header;
    header.U32(kFrameMagic);
    header.U16(static_cast<uint16_t>(type));
    header.U16(status);
    header.U32(static_cast<uint32_t>(size));
    if (size <= kMaxSmallPayload) {
        // One write for a small frame: one segment on the wire, no wait between header and
        // payload.
        header.Bytes(payload, size);
        return socket.SendAll(header.bytes().data(), header.bytes().size(), deadline, cancel);
    }
    // A large payload follows the header in a second write, and both writes share the one
    // deadline.
    return socket.SendAll(header.bytes().data(), header.bytes().size(), deadline, cancel) &&
           socket.SendAll(payload, size, deadline, cancel);
}

bool ReceiveFrame(Socket& socket, Frame* frame, uint32_t maxPayload,
                  Socket::Clock::time_point headerDeadline, int payloadTimeoutMs,
                  const std::atomic<bool>* cancel) {
    uint8_t raw[kFrameHeaderSize];
    if (!socket.ReceiveAll(raw, sizeof raw, headerDeadline, cancel)) return false;
    WireReader header(raw, sizeof raw);
    const uint32_t magic = header.U32();
    const uint16_t type = header.U16();
    const uint16_t status = header.U16();
    const uint32_t length = header.U32();
    // The effective limit is the smaller of maxPayload and kMaxPayload, so no caller can raise the
    // protocol's cap; a truncated header also fails through header.ok().
    if (!header.ok() || magic != kFrameMagic || length > std::min(maxPayload, kMaxPayload)) {
        return false;
    }
    frame->type = static_cast<FrameType>(type);
    frame->status = status;
    frame->payload.resize(length);
    // The payload's deadline starts only now, after the header arrived; an empty payload needs no
    // read at all.
    return length == 0 ||
           socket.ReceiveAll(frame->payload.data(), length, DeadlineIn(payloadTimeoutMs), cancel);
}

}  // namespace kestrel::recorder
