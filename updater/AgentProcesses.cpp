#include "updater/AgentProcesses.h"

#include <unistd.h>

#include "platform/ProcessTable.h"
#include "updater/AsciiCase.h"

namespace kestrel {

bool AgentProcesses::IsProcessRunning(const std::string& name) {
    const pid_t self = getpid();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid != self && entry.exeName == name) return true;
    }
    return false;
}

std::vector<pid_t> AgentProcesses::TerminateProcessesByName(const std::string& name) {
    std::vector<pid_t> ended;
    const pid_t self = getpid();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid == self || !EqualsIgnoringAsciiCase(entry.exeName, name)) continue;
        if (ProcessTable::Terminate(entry.pid)) ended.push_back(entry.pid);
    }
    return ended;
}

}  // namespace kestrel
