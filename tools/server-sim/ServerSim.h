#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/server-sim/ServerSimOptions.h"

namespace httplib {
class Server;
}

namespace kestrel::sim {

// A stand-in central server: serves POST <any prefix>/catch.do on its own threads, answers the
// three commands and stores each uploaded picture as capture-NNNN.jpg with capture-NNNN.txt (the
// decoded form fields) in captureDir. Every request produces one line through the line sink.
class ServerSim {
  public:
    using LineSink = std::function<void(const std::string&)>;

    ServerSim(ServerSimOptions options, LineSink sink);
    ~ServerSim();
    ServerSim(const ServerSim&) = delete;
    ServerSim& operator=(const ServerSim&) = delete;

    // Binds and starts serving; returns the port, or -1 when binding failed.
    int Start();
    void Stop();

    // Decodes a form value: "%XX" escapes and "+" as a blank.
    static std::string DecodeFormValue(const std::string& value);

  private:
    std::string Handle(const std::string& target, const std::string& body, int& status);
    std::string StoreCapture(const std::vector<std::pair<std::string, std::string>>& fields,
                             std::string& note);

    const ServerSimOptions options_;
    const LineSink sink_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex captureLock_;
    int captureCount_ = 0;  // guarded by captureLock_
};

}  // namespace kestrel::sim
