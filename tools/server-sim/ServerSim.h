#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"

namespace httplib {
class Server;
}

namespace kestrel::sim {

// How the stand-in central server answers. Replies to "version" and "Online" are built from
// these values; an element whose value is unset is left out of the reply.
struct ServerSimOptions {
    std::string bind = "127.0.0.1";
    int port = 0;            // 0: a free port
    std::string captureDir;  // where SaveCaptureData pictures go; "" keeps none

    std::string root = "Response";              // root element of every reply
    std::optional<std::string> result = "1";    // version reply
    std::optional<std::string> ftpIp;           // version reply
    bool resultFirst = false;                   // write result before ftpIp
    std::optional<std::string> isNormal = "1";  // Online reply
    std::optional<std::string> remind;          // Online reply
    bool remindFirst = false;                   // write Remind before IsNormal

    int status = 200;                     // HTTP status of every reply
    int delayMs = 0;                      // wait before answering
    std::vector<std::string> setCookies;  // Set-Cookie values sent with every reply
};

// Parses the command line of server-sim into options. Returns false with a message in error
// for an unknown option or a bad value; help is set for --help.
bool ParseServerSimArgs(const std::vector<std::string>& args, ServerSimOptions& options, bool& help,
                        std::string& error);
// The --help text.
std::string ServerSimUsage();

inline constexpr const char* kServerSimVersion = "1.0.3";

// server-sim's command line, storing into o (which must outlive it).
CommandLine ServerSimCommandLine(ServerSimOptions& o);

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
