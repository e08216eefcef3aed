/*
 * Reads the calling thread's kernel plus user CPU time from GetThreadTimes, in milliseconds.
 */
#include "bench/updater/ThreadCpuTime.h"

#include <windows.h>

namespace kestrel::bench {

namespace {

double Ms(const FILETIME& time) {  // FILETIME counts 100 ns units
    const ULONGLONG units = (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 10,000 units of 100 ns make one millisecond, so 25,000 units read as 2.5 ms.
    return units / 1e4;
}

}  // namespace

double ThreadCpuMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return Ms(kernel) + Ms(user);
}

}  // namespace kestrel::bench
