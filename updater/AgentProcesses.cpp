#include "updater/AgentProcesses.h"

#include "platform/Process.h"
#include "platform/ProcessTable.h"

namespace kestrel {
namespace {

ProcessId Self() {
    return static_cast<ProcessId>(Process::CurrentId());
}

// Every process other than this one that runs exePath, held.
std::vector<HeldProcess> HoldAll(const std::string& exePath) {
    std::vector<HeldProcess> held;
    const ProcessId self = Self();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid == self || !ProcessTable::SameProgram(entry.exePath, exePath)) continue;
        HeldProcess process = HeldProcess::Open(entry.pid, exePath);
        if (process.held()) held.push_back(std::move(process));
    }
    return held;
}

void Remember(std::vector<ProcessId>& pids, ProcessId pid) {
    for (ProcessId known : pids) {
        if (known == pid) return;
    }
    pids.push_back(pid);
}

}  // namespace

bool AgentProcesses::IsProcessRunning(const std::string& exePath) {
    const ProcessId self = Self();
    for (const ProcessTable::Entry& entry : ProcessTable::Snapshot()) {
        if (entry.pid != self && ProcessTable::SameProgram(entry.exePath, exePath)) return true;
    }
    return false;
}

std::vector<ProcessId> AgentProcesses::TerminateProcesses(const std::string& exePath) {
    std::vector<ProcessId> ended;
    for (const HeldProcess& process : HoldAll(exePath)) {
        if (process.Signal(false)) ended.push_back(process.pid());
    }
    return ended;
}

AgentProcesses::Ending AgentProcesses::End(const std::string& exePath,
                                           std::chrono::milliseconds politeWait,
                                           std::chrono::milliseconds forcedWait) {
    // The processes are held from before they are signalled until they are seen gone, so the
    // wait is on each process itself: on Windows its program file is free once it has ended.
    Ending ending;
    std::vector<HeldProcess> signalled;
    for (HeldProcess& process : HoldAll(exePath)) {
        if (!process.Signal(false)) continue;
        ending.ended.push_back(process.pid());
        signalled.push_back(std::move(process));
    }
    if (HeldProcess::WaitForAll(signalled, politeWait) && !IsProcessRunning(exePath)) {
        return ending;
    }
    // Those left (and any started meanwhile) are ended by force.
    std::vector<HeldProcess> left = HoldAll(exePath);
    for (const HeldProcess& process : left) {
        ending.forced = true;
        process.Signal(true);
        Remember(ending.ended, process.pid());
    }
    ending.gone = HeldProcess::WaitForAll(left, forcedWait) &&
                  HeldProcess::WaitForAll(signalled, std::chrono::milliseconds(0)) &&
                  !IsProcessRunning(exePath);
    return ending;
}

}  // namespace kestrel
