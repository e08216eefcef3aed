// Waiting for processes to end, the same on every platform over HasExited.
#include <thread>

#include "platform/ProcessTable.h"

namespace kestrel {
namespace {

// Checks every item with ended() every few milliseconds until all have ended or limit has passed.
template <typename Item, typename Ended>
bool WaitUntilAllEnded(const std::vector<Item>& items, Ended ended,
                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (const Item& item : items) all = all && ended(item);
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool ProcessTable::WaitForExit(const std::vector<ProcessId>& pids,
                               std::chrono::milliseconds limit) {
    return WaitUntilAllEnded(
        pids, [](ProcessId pid) { return HasExited(pid); }, limit);
}

bool HeldProcess::WaitForAll(const std::vector<HeldProcess>& processes,
                             std::chrono::milliseconds limit) {
    return WaitUntilAllEnded(
        processes, [](const HeldProcess& process) { return process.HasExited(); }, limit);
}

}  // namespace kestrel
