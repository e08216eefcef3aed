#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/Version.h"
#include "platform/CommandLine.h"

namespace kestrel::recorder {

// Everything a recorder-sim run can be told: the recorder it plays and the faults it shows.
// Defaults match the agent's default device settings.
struct SimulatorOptions {
    std::string bind = "127.0.0.1";
    int port = 8000;  // 0 = any free port
    int family = 1;   // 1 to 4
    std::string user = "admin";
    std::string password = "80613";
    std::string serial = "KSIM0000000001";
    int channels = 4;
    int width = 704;  // captured bitmaps, up to 1920 x 1080
    int height = 576;

    // Faults.
    bool refuseLive = false;       // every live view refused
    int failCaptures = 0;          // the first N captures fail
    bool failAllCaptures = false;  // every capture fails
    bool refuseTime = false;       // every clock setting refused
    int logonDelayMs = 0;          // every login answered this late
    int logonStatus = 0;           // nonzero: every login refused with this status
    bool instantStream = false;    // family 3: receive connections are ready at once
    int64_t rateBytesPerSecond = 4 * 1024 * 1024;  // clip transfer rate, 0 = unlimited
    int64_t stallAfterBytes = -1;  // a transfer stops sending after N bytes, connection kept
    int64_t dropAfterBytes = -1;   // every connection dropped N bytes into a transfer
    int maxSpanSeconds = 3600;     // longer spans have no recording
};

// Parses the arguments after the program name. False with *error on a bad argument; *help set
// when --help was given.
bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions* options,
                           std::string* error, bool* help);

// The arguments that make recorder-sim play options: ParseSimulatorOptions of them gives options
// back. For a test that runs recorder-sim as a program of its own.
std::vector<std::string> SimulatorArguments(const SimulatorOptions& options);

std::string SimulatorUsage();

inline constexpr const char* kSimulatorVersion = kVersion;

// recorder-sim's command line, storing into o (which must outlive it).
CommandLine SimulatorCommandLine(SimulatorOptions* o);

}  // namespace kestrel::recorder
