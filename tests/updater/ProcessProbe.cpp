// A helper program for the process tests, run under a chosen file name:
//   process_probe running PATH  -> asks the updater's process calls about PATH from inside a
//                                  process; prints "running 0|1"
//   process_probe end PATH      -> ends the processes running PATH, prints "ended N"
//   process_probe stubborn      -> an agent that ignores SIGTERM: prints "ready", then waits
//                                  until it is killed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "updater/AgentProcesses.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "stubborn") == 0) {
        signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "running") == 0) {
        std::printf("running %d\n", kestrel::AgentProcesses::IsProcessRunning(argv[2]) ? 1 : 0);
    } else if (std::strcmp(argv[1], "end") == 0) {
        std::printf("ended %zu\n", kestrel::AgentProcesses::TerminateProcesses(argv[2]).size());
    } else {
        return 2;
    }
    return 0;
}
