#pragma once

namespace kestrel::bench {

// CPU time the calling thread has used, in milliseconds: what a piece of work costs the machine,
// whatever else runs on it. Only differences between two readings mean anything. On Windows the
// system counts it in scheduler ticks (about 10-16 ms), so short work reads coarsely there.
double ThreadCpuMs();

}  // namespace kestrel::bench
