#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RawSocket.h"

namespace kestrel::test {

// A bare TCP listener on 127.0.0.1 that reads one HTTP request per connection exactly as the
// bytes arrived (header block plus Content-Length body) and hands the connection to a responder,
// which writes whatever bytes, delays or early closes a case needs. The connection is closed
// after the responder returns. Used where a parsing server would hide the wire format, and as
// the plain central server of the tests (Reply).
class RawHttpServer {
  public:
    using Responder = std::function<void(const RawSocket& peer, const std::string& request)>;

    explicit RawHttpServer(Responder responder);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;
    // Every request received so far, raw.
    std::vector<std::string> Requests() const;

    // The body of a raw request (what follows the header block).
    static std::string Body(const std::string& request);
    // The value of the request's first header called name (any case), without the blanks
    // around it; none when there is no such header.
    static std::optional<std::string> Header(const std::string& request, const std::string& name);
    // A whole reply with a Content-Length, closing the connection; extraHeaders are complete
    // lines ("Set-Cookie: a=1\r\n").
    static std::string Reply(int status, const std::string& body,
                             const std::string& extraHeaders = "");

  private:
    void Serve();

    Responder responder_;
    RawSocket listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex requestsLock_;
    std::vector<std::string> requests_;  // guarded by requestsLock_
    std::thread thread_;
};

}  // namespace kestrel::test
