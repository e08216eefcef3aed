#include "platform/ThreadPriority.h"

#include <sched.h>

namespace kestrel {

bool LowerCurrentThreadToIdle() {
    sched_param parameters{};
    return sched_setscheduler(0, SCHED_IDLE, &parameters) == 0;  // 0: the calling thread
}

}  // namespace kestrel
