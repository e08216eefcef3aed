#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "sdk/common/BufferPool.h"
#include "sdk/common/RecorderProtocol.h"
#include "sdk/common/Socket.h"
#include "tools/recorder-sim/SimulatorOptions.h"

namespace kestrel::recorder {

// One recorder on a TCP port, speaking the protocol of sdk/common/RecorderProtocol.h: an accept
// thread and one thread per connection. Writes one line per request served to the log stream
// (flushed), never a password. Tests run it in-process on port 0.
class RecorderSimulator {
  public:
    explicit RecorderSimulator(SimulatorOptions options, std::ostream* log = nullptr);
    // Stops and joins every thread.
    ~RecorderSimulator();
    RecorderSimulator(const RecorderSimulator&) = delete;
    RecorderSimulator& operator=(const RecorderSimulator&) = delete;

    // Binds and starts serving. False with *error when the port cannot be bound.
    bool Start(std::string* error);
    // The bound port (the chosen one when the options asked for 0).
    int port() const { return port_; }
    void Stop();

    // The recorder goes away for a moment: every open connection is cut. New connections are
    // still accepted.
    void DropAllConnections();

    // Counters for tests and the log.
    int captureRequests() const { return captureRequests_.load(); }
    int loginRequests() const { return loginRequests_.load(); }
    int openConnections() const;
    // The recorder's clock now (the machine's local time plus the offset a client set).
    CivilTime RecorderTime() const;

  private:
    struct Connection;
    struct Session;

    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> connection);
    bool Handle(Connection& connection, Session& session, uint16_t type,
                const std::vector<uint8_t>& payload);
    bool HandleLogin(Connection& connection, Session& session, const std::vector<uint8_t>& payload);
    bool HandleDownload(Connection& connection, Session& session,
                        const std::vector<uint8_t>& payload);
    bool Answer(Connection& connection, FrameType type, uint16_t status,
                const std::vector<uint8_t>& payload = {});
    bool Answer(Connection& connection, FrameType type, uint16_t status, const uint8_t* payload,
                size_t size);
    // Sleeps up to ms; false when the simulator stops or the connection is cut meanwhile.
    bool Pause(Connection& connection, int64_t ms);
    void Log(const std::string& line);

    const SimulatorOptions options_;
    std::ostream* const log_;
    std::mutex logMutex_;
    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::atomic<int> captureRequests_{0};
    std::atomic<int> loginRequests_{0};
    std::atomic<int64_t> clockOffsetSeconds_{0};
    std::atomic<uint32_t> nextStreamId_{1};
    // Bitmap buffers reused from capture to capture, across connections (clients log in anew
    // for each capture).
    BufferPool bitmaps_{4};

    mutable std::mutex connectionsMutex_;
    std::list<std::shared_ptr<Connection>> connections_;  // guarded by connectionsMutex_
};

}  // namespace kestrel::recorder
