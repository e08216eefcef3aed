/*
 * Drops the calling thread to idle priority; false when refused.
 */
#include "platform/ThreadPriority.h"

#include <windows.h>

namespace kestrel {

bool LowerCurrentThreadToIdle() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) != FALSE;
}

}  // namespace kestrel
