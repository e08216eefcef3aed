/*
 * Plays a recorder on a TCP port. Start binds a nonblocking listener and launches AcceptLoop,
 * which polls every 100 ms and gives each accepted socket its own Serve thread. Serve reads framed
 * requests, requires a login first, and passes each request to Handle, which replies through
 * Answer; a false return from any handler ends the connection. The stopping_ flag and each
 * Connection's cut flag let Stop and DropAllConnections break into ReceiveFrame, SendFrame and
 * Pause. The recorder clock is local time plus an offset a client sets. Downloads stream a
 * BuildClip file in chunks paced to the configured rate, with optional stall and drop faults.
 */
#include "tools/recorder-sim/RecorderSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>

#include "sdk/common/CivilTime.h"
#include "sdk/common/FrameIo.h"
#include "sdk/common/WireBuffer.h"
#include "tools/recorder-sim/ClipBuilder.h"
#include "tools/recorder-sim/TestCard.h"

namespace kestrel::recorder {
namespace {

// The longest single sleep in Pause, so a stop or cut is noticed within about 20 ms.
constexpr int kSliceMs = 20;
// Bounds both the wait for a payload once its header has arrived and the time to send each answer.
constexpr int kPayloadTimeoutMs = 3000;

std::string TimeText(const CivilTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Any status not listed here, including the recorder's own statuses set with --logon-status, gets
// the generic wording.
const char* StatusText(uint16_t status) {
    switch (status) {
        case kStatusOk:
            return "ok";
        case kStatusCredentials:
            return "refused: wrong user or password";
        case kStatusFamily:
            return "refused: wrong family";
        case kStatusRefused:
            return "refused";
        case kStatusBadChannel:
            return "refused: no such channel";
        case kStatusBadParameter:
            return "refused: bad parameter";
        case kStatusCaptureFailed:
            return "failed";
        case kStatusNoRecording:
            return "refused: no recording";
        case kStatusNotLoggedIn:
            return "refused: not logged in";
        default:
            return "refused: recorder status";
    }
}

}  // namespace

// Shared by the accept thread, the serving thread and Stop. cut asks the serving thread to quit.
// ended is set once Serve has finished, so AcceptLoop may join the thread and drop the entry.
struct RecorderSimulator::Connection {
    Socket socket;
    std::string peer;
    std::thread thread;
    std::atomic<bool> cut{false};
    std::atomic<bool> ended{false};
};

// Lives on the serving thread's stack. Stream ids from other connections are therefore not found,
// and a capture that names one is refused.
struct RecorderSimulator::Session {
    bool loggedIn = false;
    std::map<uint32_t, int> streams;  // stream id -> channel
};

RecorderSimulator::RecorderSimulator(SimulatorOptions options, std::ostream* log)
    : options_(std::move(options)), log_(log) {}

RecorderSimulator::~RecorderSimulator() {
    Stop();
}

void RecorderSimulator::Log(const std::string& line) {
    if (log_ == nullptr) return;
    // Serving threads log concurrently; the lock keeps their lines from interleaving.
    std::lock_guard lock(logMutex_);
    *log_ << line << std::endl;  // flushed: a watching test or technician sees it at once
}

bool RecorderSimulator::Start(std::string* error) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options_.port));
    if (::inet_pton(AF_INET, options_.bind.c_str(), &address.sin_addr) != 1) {
        *error = "bad bind address " + options_.bind;
        return false;
    }
    if (!s.valid() || ::bind(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.fd(), 64) != 0) {
        *error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " +
                 std::strerror(errno);
        return false;
    }
    // Reads the address back so that, when port 0 was asked for, port_ holds the port the kernel
    // picked.
    socklen_t len = sizeof address;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
    listener_ = std::move(s);
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("recorder-sim: family " + std::to_string(options_.family) + ", " +
        std::to_string(options_.channels) + " channels, serial " + options_.serial +
        ", listening on " + options_.bind + " port " + std::to_string(port_));
    return true;
}

void RecorderSimulator::Stop() {
    // exchange lets only the first call do the work; the destructor's later call returns at once.
    if (stopping_.exchange(true)) return;
    // Joined first so that no connection can be added after the list is taken.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(connectionsMutex_);
        // The list is taken out under the lock and joined outside it. A serving thread can be
        // waiting for connectionsMutex_ inside DropAllConnections, and joining it while holding
        // the lock would deadlock.
        connections.swap(connections_);
    }
    for (auto& c : connections) {
        c->cut = true;
        // Shutdown wakes a thread blocked on the socket, and cut keeps it from waiting again.
        c->socket.Shutdown();
    }
    for (auto& c : connections) {
        if (c->thread.joinable()) c->thread.join();
    }
    listener_.Close();
}

void RecorderSimulator::DropAllConnections() {
    std::lock_guard lock(connectionsMutex_);
    // Entries stay in the list. Their threads see cut and end, and are joined later by AcceptLoop
    // on the next accept or by Stop.
    for (auto& c : connections_) {
        c->cut = true;
        c->socket.Shutdown();
    }
    Log("dropped every connection");
}

int RecorderSimulator::openConnections() const {
    std::lock_guard lock(connectionsMutex_);
    // Ended connections still in the list, waiting to be reaped, are not counted.
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return !c->ended.load(); }));
}

CivilTime RecorderSimulator::RecorderTime() const {
    // For example, an offset of +3600 set by kSetTime turns a local 10:00:00 into 11:00:00.
    return FromEpochSeconds(ToEpochSeconds(LocalNow()) + clockOffsetSeconds_.load());
}

void RecorderSimulator::AcceptLoop() {
    while (!stopping_) {
        pollfd p{static_cast<int>(listener_.fd()), POLLIN, 0};
        // The 100 ms timeout makes the loop check stopping_ about ten times a second.
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept is ignored, and the loop goes back to polling.
        if (fd < 0) continue;
        auto connection = std::make_shared<Connection>();
        connection->socket = Socket(fd);
        connection->socket.SetNoDelay();
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        connection->peer = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
        std::lock_guard lock(connectionsMutex_);
        // Join the threads of connections that have ended.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // ended is the last thing Serve sets, so this join waits only for the thread to
            // return.
            if ((*it)->ended) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        connections_.push_back(connection);
        // The lambda holds its own shared_ptr, so the Connection outlives its removal from the
        // list for as long as Serve runs.
        connection->thread = std::thread([this, connection] { Serve(connection); });
    }
}

void RecorderSimulator::Serve(std::shared_ptr<Connection> connection) {
    Session session;
    for (;;) {
        // The year-long deadline means an idle client never times out. kPayloadTimeoutMs applies
        // only once a header has arrived. Passing &cut lets a drop or stop interrupt the wait.
        Frame request;
        // A client may stay idle as long as it likes; the payload must follow its header.
        if (stopping_ || connection->cut ||
            !ReceiveFrame(connection->socket, &request, kMaxSmallPayload,
                          Socket::Clock::now() + std::chrono::hours(24 * 365), kPayloadTimeoutMs,
                          &connection->cut)) {
            break;
        }
        // Closed without any answer.
        if (!session.loggedIn && request.type != FrameType::kLogin) {
            Log("request before login from " + connection->peer + ": connection closed");
            break;
        }
        if (!Handle(*connection, session, static_cast<uint16_t>(request.type), request.payload)) {
            break;
        }
    }
    if (session.loggedIn) Log("logout " + connection->peer);
    connection->socket.Shutdown();
    // Set last, after the socket is shut down, so that a reaper joining on ended waits only for
    // the return.
    connection->ended = true;
}

bool RecorderSimulator::Answer(Connection& connection, FrameType type, uint16_t status,
                               const std::vector<uint8_t>& payload) {
    return Answer(connection, type, status, payload.data(), payload.size());
}

bool RecorderSimulator::Answer(Connection& connection, FrameType type, uint16_t status,
                               const uint8_t* payload, size_t size) {
    // False when the whole frame cannot go out within kPayloadTimeoutMs or the connection is cut.
    return SendFrame(connection.socket, type, status, payload, size, DeadlineIn(kPayloadTimeoutMs),
                     &connection.cut);
}

bool RecorderSimulator::Pause(Connection& connection, int64_t ms) {
    const auto end = Socket::Clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in slices of at most kSliceMs, or the remaining time plus 1 ms when that is shorter.
    // For ms = 45 that gives 20, 20 and then about 6.
    while (Socket::Clock::now() < end) {
        if (stopping_ || connection.cut) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(
            kSliceMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Socket::Clock::now())
                    .count() +
                1)));
    }
    // Checked again because a cut may arrive during the last slice.
    return !stopping_ && !connection.cut;
}

bool RecorderSimulator::Handle(Connection& connection, Session& session, uint16_t type,
                               const std::vector<uint8_t>& payload) {
    WireReader reader(payload);
    switch (static_cast<FrameType>(type)) {
        case FrameType::kLogin:
            return HandleLogin(connection, session, payload);
        case FrameType::kSetTime: {
            // The payload must be exactly one valid time. If a client sets 12:00:30 when local
            // time is 12:00:00, the offset becomes 30 and RecorderTime then runs 30 s ahead.
            const CivilTime t = reader.Time();
            uint16_t status = kStatusOk;
            if (!reader.AtEnd() || !IsValid(t)) {
                status = kStatusBadParameter;
            } else if (options_.refuseTime) {
                status = kStatusRefused;
            } else {
                clockOffsetSeconds_ = ToEpochSeconds(t) - ToEpochSeconds(LocalNow());
            }
            Log("set time " + TimeText(t) + ": " + StatusText(status));
            return Answer(connection, FrameType::kSetTime, status);
        }
        case FrameType::kStartLive: {
            // Channels run from 1 to options_.channels. Stream ids come from one counter shared by
            // all connections, start at 1 and are not reused.
            const int32_t channel = reader.I32();
            uint16_t status = kStatusOk;
            WireWriter answer;
            if (!reader.AtEnd() || channel < 1 || channel > options_.channels) {
                status = kStatusBadChannel;
            } else if (options_.refuseLive) {
                status = kStatusRefused;
            } else {
                const uint32_t id = nextStreamId_++;
                session.streams[id] = channel;
                answer.U32(id);
            }
            Log("live view channel " + std::to_string(channel) + ": " + StatusText(status));
            return Answer(connection, FrameType::kStartLive, status, answer.bytes());
        }
        case FrameType::kCapture: {
            const uint32_t id = reader.U32();
            // Counts every capture request on every connection, malformed ones too. With
            // --fail-captures 2, the first two requests fail whatever they ask.
            const int n = ++captureRequests_;
            auto stream = session.streams.find(id);
            uint16_t status = kStatusOk;
            // Taken from the pool even when the request is refused, and given back after the
            // answer, so successful renders reuse earlier allocations.
            std::vector<uint8_t> bitmap = bitmaps_.Take();
            int channel = 0;
            if (!reader.AtEnd() || stream == session.streams.end()) {
                status = kStatusBadParameter;
            } else if (options_.failAllCaptures || n <= options_.failCaptures) {
                status = kStatusCaptureFailed;
            } else {
                channel = stream->second;
                RenderTestCardBmp(options_.width, options_.height, channel, RecorderTime(),
                                  &bitmap);
            }
            Log("capture " + std::to_string(n) + " channel " + std::to_string(channel) + " " +
                std::to_string(options_.width) + "x" + std::to_string(options_.height) + ": " +
                StatusText(status));
            // Only a successful capture carries the bitmap; a refusal carries no payload.
            const bool sent = status == kStatusOk ? Answer(connection, FrameType::kCapture, status,
                                                           bitmap.data(), bitmap.size())
                                                  : Answer(connection, FrameType::kCapture, status);
            bitmaps_.Give(std::move(bitmap));
            return sent;
        }
        case FrameType::kDownload:
            return HandleDownload(connection, session, payload);
        case FrameType::kLogout:
            // Logout gets no answer; the connection simply closes.
            return false;
        default:
            Log("unknown request " + std::to_string(type) + " from " + connection.peer +
                ": connection closed");
            return false;
    }
}

bool RecorderSimulator::HandleLogin(Connection& connection, Session& session,
                                    const std::vector<uint8_t>& payload) {
    // Counted before parsing, so malformed logins are counted too.
    ++loginRequests_;
    WireReader reader(payload);
    const int family = reader.U8();
    const std::string user = reader.Text();
    const std::string password = reader.Text();
    if (!reader.AtEnd()) {
        Log("malformed login from " + connection.peer + ": connection closed");
        return false;
    }
    // The delay comes before judging the login. A stop or cut during it ends the connection with
    // no answer.
    if (options_.logonDelayMs > 0 && !Pause(connection, options_.logonDelayMs)) return false;
    uint16_t status = kStatusOk;
    // The order of checks decides the status: a second login on one connection, then the family,
    // then the credentials. The forced --logon-status applies only when all of those pass.
    if (session.loggedIn) {
        status = kStatusBadParameter;
    } else if (family != options_.family) {
        status = kStatusFamily;
    } else if (user != options_.user || password != options_.password) {
        status = kStatusCredentials;
    } else if (options_.logonStatus != 0) {
        status = static_cast<uint16_t>(options_.logonStatus);
    }
    Log("login user " + user + " family " + std::to_string(family) + " from " + connection.peer +
        ": " + StatusText(status) +
        (status >= kStatusRecorderOwn ? " " + std::to_string(status) : ""));
    WireWriter answer;
    // A successful answer carries the serial, the channel count and the flag word, in that order.
    if (status == kStatusOk) {
        session.loggedIn = true;
        answer.Text(options_.serial);
        answer.U16(static_cast<uint16_t>(options_.channels));
        answer.U16(options_.instantStream ? kFlagInstantStream : 0);
    }
    return Answer(connection, FrameType::kLogin, status, answer.bytes());
}

bool RecorderSimulator::HandleDownload(Connection& connection, Session& session,
                                       const std::vector<uint8_t>& payload) {
    WireReader reader(payload);
    const int32_t channel = reader.I32();
    const CivilTime start = reader.Time();
    const CivilTime end = reader.Time();
    uint16_t status = kStatusOk;
    // A malformed payload or an invalid time gives bad parameter, then the channel is checked,
    // then the span. With the default max span of 3600, 10:00:00 to 11:00:01 is 3601 s and gets no
    // recording, as does a span whose end is not after its start.
    if (!reader.AtEnd() || !IsValid(start) || !IsValid(end)) {
        status = kStatusBadParameter;
    } else if (channel < 1 || channel > options_.channels) {
        status = kStatusBadChannel;
    } else if (ToEpochSeconds(end) <= ToEpochSeconds(start) ||
               ToEpochSeconds(end) - ToEpochSeconds(start) > options_.maxSpanSeconds) {
        status = kStatusNoRecording;
    }
    const std::string what = "download channel " + std::to_string(channel) + " " + TimeText(start) +
                             " to " + TimeText(end);
    if (status != kStatusOk) {
        Log(what + ": " + StatusText(status));
        return Answer(connection, FrameType::kDownload, status);
    }
    const std::vector<uint8_t> clip = BuildClip(channel, start, end);
    Log(what + ": " + std::to_string(clip.size()) + " bytes");
    WireWriter answer;
    answer.U32(static_cast<uint32_t>(clip.size()));
    // The size goes out first, then kClipData frames, then kClipEnd.
    if (!Answer(connection, FrameType::kDownload, kStatusOk, answer.bytes())) return false;

    const int64_t rate = options_.rateBytesPerSecond;
    // A tenth of the rate, clamped to between 1 and kMaxClipChunk, gives about ten frames a
    // second. A rate of 1000 gives chunks of 100 bytes.
    const size_t chunk = rate > 0
                             ? static_cast<size_t>(std::clamp<int64_t>(rate / 10, 1, kMaxClipChunk))
                             : kMaxClipChunk;
    const auto begin = Socket::Clock::now();
    size_t sent = 0;
    while (sent < clip.size()) {
        size_t n = std::min(chunk, clip.size() - sent);
        // Trims the chunk so the stall limit is not passed. With stall 250 and chunk 100, the
        // sends are 100, 100 and 50, after which n is 0.
        if (options_.stallAfterBytes >= 0) {
            const auto limit = static_cast<size_t>(options_.stallAfterBytes);
            n = sent >= limit ? 0 : std::min(n, limit - sent);
        }
        // Sends exactly up to dropAfterBytes and then cuts every connection, this one included.
        // With drop 150 and chunk 100, the first 100 go out normally, and the second chunk is cut
        // to 50 before the drop.
        if (options_.dropAfterBytes >= 0 &&
            sent + n >= static_cast<size_t>(options_.dropAfterBytes)) {
            n = static_cast<size_t>(options_.dropAfterBytes) - sent;
            // The result is ignored because the connection is being cut anyway.
            if (n > 0) Answer(connection, FrameType::kClipData, kStatusOk, clip.data() + sent, n);
            Log(what + ": recorder gone after " + std::to_string(sent + n) + " bytes");
            DropAllConnections();
            return false;
        }
        if (n == 0) {
            Log(what + ": stalled after " + std::to_string(sent) + " bytes");
            // Keep the connection open and silent until the client gives up or we stop.
            while (!stopping_ && !connection.cut) {
                pollfd p{static_cast<int>(connection.socket.fd()), POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    uint8_t scratch[256];
                    if (::recv(connection.socket.fd(), scratch, sizeof scratch, 0) <= 0) break;
                }
            }
            return false;
        }
        if (!Answer(connection, FrameType::kClipData, kStatusOk, clip.data() + sent, n)) {
            return false;
        }
        sent += n;
        if (rate > 0) {
            // Hold the average rate: the bytes sent so far are due at sent / rate seconds.
            const auto due =
                begin + std::chrono::milliseconds(static_cast<int64_t>(sent) * 1000 / rate);
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Socket::Clock::now());
            if (wait.count() > 0 && !Pause(connection, wait.count())) return false;
        }
    }
    Log(what + ": complete");
    // kClipEnd carries no payload and comes only after every byte has been sent.
    return Answer(connection, FrameType::kClipEnd, kStatusOk);
}

}  // namespace kestrel::recorder
