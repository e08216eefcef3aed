/*
 * Reads the calling thread's POSIX CPU clock, converting seconds and nanoseconds to milliseconds.
 */
#include "bench/updater/ThreadCpuTime.h"

#include <time.h>

namespace kestrel::bench {

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

}  // namespace kestrel::bench
