#include "updater/AgentProcesses.h"

#include <unistd.h>

#include "platform/ProcessTable.h"

namespace kestrel {

bool AgentProcesses::IsProcessRunning(const std::string& exePath) {
    const pid_t self = getpid();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid != self && entry.exePath == exePath) return true;
    }
    return false;
}

std::vector<pid_t> AgentProcesses::TerminateProcesses(const std::string& exePath) {
    std::vector<pid_t> ended;
    const pid_t self = getpid();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid == self || entry.exePath != exePath) continue;
        if (ProcessTable::SignalIfRunning(entry.pid, exePath, false)) ended.push_back(entry.pid);
    }
    return ended;
}

AgentProcesses::Ending AgentProcesses::End(const std::string& exePath,
                                           std::chrono::milliseconds politeWait,
                                           std::chrono::milliseconds forcedWait) {
    Ending ending;
    ending.ended = TerminateProcesses(exePath);
    if (ProcessTable::WaitForExit(ending.ended, politeWait) && !IsProcessRunning(exePath)) {
        return ending;
    }
    // Those left (and any started meanwhile) are ended by force.
    const pid_t self = getpid();
    std::vector<pid_t> left;
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid == self || entry.exePath != exePath) continue;
        ending.forced = true;
        ProcessTable::SignalIfRunning(entry.pid, exePath, true);
        left.push_back(entry.pid);
        bool known = false;
        for (pid_t pid : ending.ended) known = known || pid == entry.pid;
        if (!known) ending.ended.push_back(entry.pid);
    }
    ending.gone = ProcessTable::WaitForExit(left, forcedWait) && !IsProcessRunning(exePath);
    return ending;
}

}  // namespace kestrel
