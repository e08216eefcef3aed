#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

// A bare TCP listener on 127.0.0.1 that reads one HTTP request per connection exactly as the
// bytes arrived (header block plus Content-Length body) and hands the socket to a responder,
// which writes whatever bytes, delays or early closes a case needs. The connection is closed
// after the responder returns. Used where a parsing server would hide the wire format.
class RawHttpServer {
  public:
    using Responder = std::function<void(int socket, const std::string& request)>;

    explicit RawHttpServer(Responder responder);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;
    // Every request received so far, raw.
    std::vector<std::string> Requests() const;

    // Writes all of text to the socket; false when the peer went away.
    static bool SendAll(int socket, const std::string& text);

  private:
    void Serve();

    Responder responder_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex requestsLock_;
    std::vector<std::string> requests_;  // guarded by requestsLock_
    std::thread thread_;
};

}  // namespace kestrel::test
