// Waiting for processes to end, the same on every platform over HasExited.
#include <thread>

#include "platform/ProcessTable.h"

namespace kestrel {

bool ProcessTable::WaitForExit(const std::vector<ProcessId>& pids,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (ProcessId pid : pids) all = all && HasExited(pid);
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kestrel
