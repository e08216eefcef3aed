// recorder-sim: plays one recorder for the stand-in vendor libraries. See --help.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/recorder-sim/RecorderSimulator.h"
#include "tools/recorder-sim/SimulatorOptions.h"

int main(int argc, char** argv) {
    using namespace kestrel::recorder;
    SimulatorOptions options;
    int exitCode = 0;
    if (SimulatorCommandLine(&options).Parse(argc, argv, &exitCode) ==
        kestrel::CommandLine::Result::kExit) {
        return exitCode;
    }
    std::string error;
    // Signals are taken by sigwait below, never by a handler, so every thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    RecorderSimulator simulator(options, &std::cout);
    if (!simulator.Start(&error)) {
        std::cerr << "recorder-sim: " << error << "\n";
        return 1;
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            simulator.DropAllConnections();
            continue;
        }
        break;
    }
    simulator.Stop();
    std::cout << "recorder-sim: stopped" << std::endl;
    return 0;
}
