// Any message a program on the session bus can send to the agent's window: a 32-bit code (the
// first four bytes, little-endian) and a data block of any size (the rest). Every task it queues
// must keep each text field terminated inside its width.
#include <cstdlib>
#include <cstring>

#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRequestIntake.h"
#include "agent/pipeline/TaskQueue.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <size_t N>
void RequireTerminated(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    static DailyLog log(fuzz::ScratchFolder());
    static unsigned runs = 0;
    if (++runs % 4096 == 0) std::remove(log.CurrentPath().c_str());  // keep the disk bounded

    uint32_t code = 0;
    std::memcpy(&code, data, size < sizeof code ? size : sizeof code);
    const uint8_t* block = size > sizeof code ? data + sizeof code : nullptr;
    const size_t blockSize = size > sizeof code ? size - sizeof code : 0;

    TaskQueue queue;
    HostRequestIntake intake(queue, log);
    intake.OnCopyData(code, block, blockSize);
    if (queue.Count() > 1) std::abort();  // one message queues at most one task
    if (queue.Count() == 1) {
        const auto task = queue.WaitAndTake();
        RequireTerminated(task->cardNo);
        RequireTerminated(task->customerName);
        RequireTerminated(task->certNo);
        RequireTerminated(task->filePath);
    }
    return 0;
}
