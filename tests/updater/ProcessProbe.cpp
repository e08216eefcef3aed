// A helper program for the process tests: run under a chosen file name, it asks the updater's
// process calls about that name from inside a process that bears it.
//   process_probe running NAME  -> prints "running 0|1"
//   process_probe end NAME      -> ends the processes named NAME, prints "ended N"
#include <cstdio>
#include <cstring>

#include "updater/AgentProcesses.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "running") == 0) {
        std::printf("running %d\n", kestrel::AgentProcesses::IsProcessRunning(argv[2]) ? 1 : 0);
    } else if (std::strcmp(argv[1], "end") == 0) {
        std::printf("ended %zu\n",
                    kestrel::AgentProcesses::TerminateProcessesByName(argv[2]).size());
    } else {
        return 2;
    }
    return 0;
}
