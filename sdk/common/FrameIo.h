#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sdk/common/RecorderProtocol.h"
#include "sdk/common/Socket.h"

namespace kestrel::recorder {

struct Frame {
    FrameType type = FrameType::kLogin;
    uint16_t status = 0;
    std::vector<uint8_t> payload;
};

// Sends one frame; the payload is sent from where it lies, never copied whole.
bool SendFrame(Socket& socket, FrameType type, uint16_t status, const uint8_t* payload, size_t size,
               Socket::Clock::time_point deadline, const std::atomic<bool>* cancel = nullptr);
inline bool SendFrame(Socket& socket, FrameType type, uint16_t status,
                      const std::vector<uint8_t>& payload, Socket::Clock::time_point deadline,
                      const std::atomic<bool>* cancel = nullptr) {
    return SendFrame(socket, type, status, payload.data(), payload.size(), deadline, cancel);
}

// Receives one frame. The header must arrive before headerDeadline, the payload within
// payloadTimeoutMs after the header. Fails (and the connection is then unusable) on a wrong magic
// or a payload longer than maxPayload, before allocating anything for it. frame->payload is
// resized to the payload's length, so a frame reused between calls keeps its memory.
bool ReceiveFrame(Socket& socket, Frame* frame, uint32_t maxPayload,
                  Socket::Clock::time_point headerDeadline, int payloadTimeoutMs,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace kestrel::recorder
