#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestrel::test {

// A cpp-httplib server on 127.0.0.1 and a free port, serving on its own thread from Start() until
// the object goes. Register handlers on server() before Start().
class LoopbackServer {
  public:
    LoopbackServer() = default;
    ~LoopbackServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }

    // Binds and starts serving; the socket listens when this returns, so requests made right
    // after are queued rather than refused.
    void Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is ignored until the accept loop runs, so a server stopped too early would
        // never end.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kestrel::test
