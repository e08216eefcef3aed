/*
 * Speaks the control side of the protocol. ConnectAndLogin opens a connection and runs the login
 * exchange, for RecorderClient::Login and for clip transfers. Each request method builds its
 * payload with WireWriter and goes through Call, which holds the lock across one send and one
 * receive and marks the connection broken on any failure. Logout works from any thread, using the
 * socket's Shutdown to wake a call blocked in Call.
 */
#include "sdk/common/RecorderClient.h"

#include "sdk/common/AtomicFile.h"
#include "sdk/common/BufferPool.h"
#include "sdk/common/FrameIo.h"
#include "sdk/common/WireBuffer.h"

namespace kestrel::recorder {
namespace {

// Bitmaps on their way to a file, shared by every login of the process: the agent logs in anew
// for each capture, so a buffer per login would never be reused. Never destroyed, so a capture
// still running while the process exits finds it intact.
BufferPool& CaptureBuffers() {
    static BufferPool* const pool = new BufferPool(2);
    return *pool;
}

}  // namespace

Socket ConnectAndLogin(const Endpoint& endpoint, RecorderIdentity* identity, uint16_t* status,
                       const std::atomic<bool>* cancel) {
    Socket socket = Socket::Connect(endpoint.host, endpoint.port, kConnectTimeoutMs, cancel);
    if (!socket.valid()) {
        *status = kStatusUnreachable;
        return Socket();
    }
    WireWriter request;
    request.U8(static_cast<uint8_t>(endpoint.family));
    request.Text(endpoint.user);
    request.Text(endpoint.password);
    Frame answer;
    if (!SendFrame(socket, FrameType::kLogin, 0, request.bytes(), DeadlineIn(kAnswerTimeoutMs),
                   cancel) ||
        !ReceiveFrame(socket, &answer, kMaxSmallPayload, DeadlineIn(kAnswerTimeoutMs),
                      kAnswerTimeoutMs, cancel) ||
        answer.type != FrameType::kLogin) {
        *status = kStatusNoAnswer;
        return Socket();
    }
    if (answer.status != kStatusOk) {
        *status = answer.status >= kStatusUnreachable ? kStatusNoAnswer : answer.status;
        return Socket();
    }
    WireReader reader(answer.payload);
    identity->serial = reader.Text();
    identity->channels = reader.U16();
    identity->flags = reader.U16();
    // reader.ok() is false when the payload ran short of serial, channel count or flags, so a
    // truncated answer fails the login.
    if (!reader.ok()) {
        *status = kStatusNoAnswer;
        return Socket();
    }
    *status = kStatusOk;
    return socket;
}

std::unique_ptr<RecorderClient> RecorderClient::Login(const Endpoint& endpoint,
                                                      RecorderIdentity* identity, uint16_t* status,
                                                      const std::atomic<bool>* cancel) {
    Socket socket = ConnectAndLogin(endpoint, identity, status, cancel);
    if (!socket.valid()) return nullptr;
    return std::unique_ptr<RecorderClient>(
        new RecorderClient(endpoint, std::move(socket), *identity));
}

RecorderClient::RecorderClient(Endpoint endpoint, Socket socket, RecorderIdentity identity)
    : endpoint_(std::move(endpoint)), identity_(std::move(identity)), socket_(std::move(socket)) {}

RecorderClient::~RecorderClient() {
    Logout();
}

void RecorderClient::Logout() {
    // exchange lets only the first Logout do the work; it also raises the cancel flag that Call
    // passes to every wait.
    if (closed_.exchange(true)) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Another thread is inside Call. Shutdown makes its waits report the peer gone and its cancel
    // flag is already set, so it returns within a slice; lock() then waits for it to leave.
    if (!lock.owns_lock()) {
        socket_.Shutdown();  // the call in progress sees closed_ within a poll slice
        lock.lock();
    } else if (!broken_) {
        // Best effort: the recorder also ends the login when the connection closes.
        SendFrame(socket_, FrameType::kLogout, 0, {}, DeadlineIn(200));
    }
    // Close runs under the lock, so no call is using the descriptor when it is released.
    broken_ = true;
    socket_.Close();
}

uint16_t RecorderClient::Call(FrameType type, const std::vector<uint8_t>& payload,
                              uint32_t maxAnswer, std::vector<uint8_t>* answer) {
    std::lock_guard lock(mutex_);
    if (closed_) return kStatusClosed;
    if (broken_) return kStatusNoAnswer;
    Frame reply;
    // Swapping rather than copying lets ReceiveFrame's resize reuse the caller's capacity; the
    // swap back below runs on every path.
    if (answer != nullptr) reply.payload.swap(*answer);  // receive into the caller's memory
    // A reply of a different frame type fails the call just like a time-out or a short read.
    const bool answered =
        SendFrame(socket_, type, 0, payload, DeadlineIn(kAnswerTimeoutMs), &closed_) &&
        ReceiveFrame(socket_, &reply, maxAnswer, DeadlineIn(kAnswerTimeoutMs), kAnswerTimeoutMs,
                     &closed_) &&
        reply.type == type;
    if (answer != nullptr) answer->swap(reply.payload);
    if (!answered) {
        broken_ = true;
        // A failure caused by Logout, with closed_ set and the socket shut down, reports
        // kStatusClosed rather than kStatusNoAnswer.
        return closed_ ? kStatusClosed : uint16_t{kStatusNoAnswer};
    }
    if (reply.status >= kStatusUnreachable) return kStatusNoAnswer;
    return reply.status;
}

uint16_t RecorderClient::SetTime(const CivilTime& time) {
    WireWriter request;
    request.Time(time);
    return Call(FrameType::kSetTime, request.bytes(), kMaxSmallPayload, nullptr);
}

uint16_t RecorderClient::StartLive(int channel, uint32_t* streamId) {
    WireWriter request;
    request.I32(channel);
    std::vector<uint8_t> answer;
    uint16_t status = Call(FrameType::kStartLive, request.bytes(), kMaxSmallPayload, &answer);
    if (status != kStatusOk) return status;
    WireReader reader(answer);
    *streamId = reader.U32();
    // A status-0 answer too short to hold the stream id is reported as kStatusNoAnswer.
    return reader.ok() ? uint16_t{kStatusOk} : kStatusNoAnswer;
}

uint16_t RecorderClient::Capture(uint32_t streamId, std::vector<uint8_t>* bitmap) {
    WireWriter request;
    request.U32(streamId);
    // kMaxPayload lets a whole bitmap through, unlike the small limit of the other calls.
    uint16_t status = Call(FrameType::kCapture, request.bytes(), kMaxPayload, bitmap);
    if (status != kStatusOk) return status;
    // The libraries promise a bitmap file; refuse anything that is not one.
    if (bitmap->size() < 54 || (*bitmap)[0] != 'B' || (*bitmap)[1] != 'M') return kStatusNoAnswer;
    return kStatusOk;
}

uint16_t RecorderClient::CaptureToFile(uint32_t streamId, const std::string& path) {
    // The buffer comes from the shared pool and goes back whatever the outcome, so repeated
    // captures reuse the same memory.
    std::vector<uint8_t> bitmap = CaptureBuffers().Take();
    uint16_t status = Capture(streamId, &bitmap);
    if (status == kStatusOk && !WriteFileAtomically(path, bitmap)) status = kStatusFileError;
    CaptureBuffers().Give(std::move(bitmap));
    return status;
}

}  // namespace kestrel::recorder
