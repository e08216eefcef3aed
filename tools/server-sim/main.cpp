// server-sim: the stand-in central server. See ServerSimUsage() or --help.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/server-sim/ServerSim.h"

int main(int argc, char** argv) {
    using kestrel::sim::ServerSim;
    // The arguments exclude the program name.
    std::vector<std::string> args(argv + 1, argv + argc);
    kestrel::sim::ServerSimOptions options;
    int exitCode = 0;
    // When parsing says to stop, for help, version or a bad option, its exitCode becomes the
    // process status.
    if (kestrel::sim::ServerSimCommandLine(options).Parse(args, &exitCode) ==
        kestrel::CommandLine::Result::kExit) {
        return exitCode;
    }
    // Block the ending signals before any thread starts, then wait for one here.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    // Blocked before Start, so the server's threads inherit the mask and only the sigwait below
    // receives these signals.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // Lines can come from several request threads; each is one fputs and is flushed, so a reader
    // on a pipe sees it at once.
    ServerSim sim(options, [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    });
    int port = sim.Start();
    if (port < 0) {
        std::cerr << "server-sim: cannot listen on " << options.bind << ":" << options.port << "\n";
        return 1;
    }
    std::printf("server-sim listening on %s:%d\n", options.bind.c_str(), port);
    std::fflush(stdout);
    int signal = 0;
    // Either signal ends the process; the result of sigwait is not checked.
    sigwait(&ending, &signal);
    sim.Stop();
    return 0;
}
