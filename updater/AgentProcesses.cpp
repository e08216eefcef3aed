#include "updater/AgentProcesses.h"

#include "platform/Process.h"
#include "platform/ProcessTable.h"

namespace kestrel {
namespace {

ProcessId Self() {
    return static_cast<ProcessId>(Process::CurrentId());
}

}  // namespace

bool AgentProcesses::IsProcessRunning(const std::string& exePath) {
    const ProcessId self = Self();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid != self && entry.exePath == exePath) return true;
    }
    return false;
}

std::vector<ProcessId> AgentProcesses::TerminateProcesses(const std::string& exePath) {
    std::vector<ProcessId> ended;
    const ProcessId self = Self();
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
    const ProcessId self = Self();
    std::vector<ProcessId> left;
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid == self || entry.exePath != exePath) continue;
        ending.forced = true;
        ProcessTable::SignalIfRunning(entry.pid, exePath, true);
        left.push_back(entry.pid);
        bool known = false;
        for (ProcessId pid : ending.ended) known = known || pid == entry.pid;
        if (!known) ending.ended.push_back(entry.pid);
    }
    ending.gone = ProcessTable::WaitForExit(left, forcedWait) && !IsProcessRunning(exePath);
    return ending;
}

}  // namespace kestrel
