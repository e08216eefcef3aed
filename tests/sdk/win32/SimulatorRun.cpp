// The recorder of the Windows tests: the Linux recorder-sim program, started through Wine
// (tests/support/win32/UnixProgram.h); the harness reads the port and the log from its log file
// and signals it with kill. The program is named by KESTREL_LINUX_RECORDER_SIM (CMake:
// KESTREL_LINUX_BUILD_DIR); the environment variable of that name overrides it.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/win32/UnixProgram.h"

namespace kestrel::test {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kSignalTimeoutMs = 5000;
constexpr const char* kListening = "listening on 127.0.0.1 port ";

}  // namespace

struct SimulatorHarness::Run {
    explicit Run(const recorder::SimulatorOptions& options)
        : program(UnixProgram::Named("KESTREL_LINUX_RECORDER_SIM", KESTREL_LINUX_RECORDER_SIM),
                  recorder::SimulatorArguments(options), kListening, kStartTimeoutMs) {}

    // Sends the signal to recorder-sim and waits for the line it prints in answer.
    bool Signal(const char* signal, const std::string& answer, int before) {
        program.Signal(signal);
        return WaitUntil([&] { return CountLines(program.Log(), answer) > before; },
                         kSignalTimeoutMs);
    }

    UnixProgram program;
    int port = 0;
};

SimulatorHarness::SimulatorHarness(recorder::SimulatorOptions options) {
    options.port = 0;
    options.bind = "127.0.0.1";
    run_ = std::make_unique<Run>(options);
    // "recorder-sim: family N, ..., listening on 127.0.0.1 port P"
    const std::string log = run_->program.Log();
    run_->port = std::atoi(log.c_str() + log.find(kListening) + std::strlen(kListening));
}

SimulatorHarness::~SimulatorHarness() {
    run_->program.Stop(kSignalTimeoutMs);
}

int SimulatorHarness::port() const {
    return run_->port;
}

std::string SimulatorHarness::Log() const {
    return run_->program.Log();
}

void SimulatorHarness::DropAllConnections() {
    const std::string dropped = "dropped every connection";
    if (!run_->Signal("USR1", dropped, CountLines(Log(), dropped))) {
        throw std::runtime_error("recorder-sim did not drop its connections");
    }
}

std::string SimulatorHarness::Unplayable(const recorder::SimulatorOptions& options) {
    recorder::SimulatorOptions parsed;
    std::string error;
    bool help = false;
    if (recorder::ParseSimulatorOptions(recorder::SimulatorArguments(options), &parsed, &error,
                                        &help)) {
        return "";
    }
    return "recorder-sim takes no such recorder: " + error;
}

std::vector<std::string> NonRegularDestinations(const TempDir& dir, const std::string&) {
    const std::string folder = dir.File("folder.bin");
    if (!CreateDirectoryA(folder.c_str(), nullptr)) return {};
    return {folder};
}

}  // namespace kestrel::test
