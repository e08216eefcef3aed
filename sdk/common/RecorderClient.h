#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/RecorderProtocol.h"
#include "sdk/common/Socket.h"

namespace kestrel::recorder {

// Where a library finds its recorder and how it logs in.
struct Endpoint {
    std::string host;
    int port = 0;
    int family = 0;
    std::string user;
    std::string password;
};

// What a successful login learns about the recorder.
struct RecorderIdentity {
    std::string serial;
    int channels = 0;
    uint16_t flags = 0;
};

// Failures that never reached an answer of the recorder. They lie above every status a recorder
// sends (recorders use 0 .. 0xFEFF), so one 16-bit value describes every outcome of a call.
inline constexpr uint16_t kStatusUnreachable = 0xFF01;  // no connection within the time-out
inline constexpr uint16_t kStatusNoAnswer = 0xFF02;     // time-out, broken or malformed answer
inline constexpr uint16_t kStatusClosed = 0xFF03;       // the login was ended (logout, clean-up)
inline constexpr uint16_t kStatusFileError = 0xFF04;    // a local file could not be written

// The control connection of one login. Calls are serialised by the object's lock and each waits
// at most kAnswerTimeoutMs for its answer; once a call has failed without an answer the
// connection is broken and every later call fails at once with kStatusNoAnswer.
class RecorderClient {
  public:
    // Connects and logs in. On failure returns null and sets *status.
    static std::unique_ptr<RecorderClient> Login(const Endpoint& endpoint,
                                                 RecorderIdentity* identity, uint16_t* status,
                                                 const std::atomic<bool>* cancel = nullptr);
    ~RecorderClient();

    const Endpoint& endpoint() const { return endpoint_; }
    const RecorderIdentity& identity() const { return identity_; }

    uint16_t SetTime(const CivilTime& time);
    // channel counts from 1.
    uint16_t StartLive(int channel, uint32_t* streamId);
    // The bitmap file of the stream's current picture. *bitmap's memory is reused: it is
    // resized to the answer.
    uint16_t Capture(uint32_t streamId, std::vector<uint8_t>* bitmap);
    // Capture, written to path whole or not at all (kStatusFileError).
    uint16_t CaptureToFile(uint32_t streamId, const std::string& path);

    // Tells the recorder and closes the connection; later calls fail with kStatusClosed. A call
    // running on another thread is woken and fails. Callable from any thread, more than once.
    void Logout();

  private:
    RecorderClient(Endpoint endpoint, Socket socket, RecorderIdentity identity);
    // *answer, when given, lends its memory to the reply: it holds the answer's payload after
    // an answer, unspecified bytes after a failure.
    uint16_t Call(FrameType type, const std::vector<uint8_t>& payload, uint32_t maxAnswer,
                  std::vector<uint8_t>* answer);

    const Endpoint endpoint_;
    const RecorderIdentity identity_;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    Socket socket_;        // guarded by mutex_, except Shutdown() which any thread may call
    bool broken_ = false;  // guarded by mutex_
};

// Opens a new connection and logs in on it; the building block of Login and of clip transfers.
Socket ConnectAndLogin(const Endpoint& endpoint, RecorderIdentity* identity, uint16_t* status,
                       const std::atomic<bool>* cancel);

}  // namespace kestrel::recorder
