#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/Version.h"
#include "platform/CommandLine.h"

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

inline constexpr const char* kServerSimVersion = kVersion;

// server-sim's command line, storing into o (which must outlive it).
CommandLine ServerSimCommandLine(ServerSimOptions& o);
// The command line that gives server-sim these options.
std::vector<std::string> ServerSimArguments(const ServerSimOptions& o);

}  // namespace kestrel::sim
