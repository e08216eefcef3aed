#pragma once

#include <atomic>

namespace kestrel::test {

// A disk that fills up on demand, for the programs linked with DiskFull.cpp and
// "-Wl,--wrap=write": while the switch is on, every write(2) made by the code linked into the
// test program fails with ENOSPC, as on a full file system. The C library's own writes (stdio)
// and those of shared libraries are not affected. Linux only.
std::atomic<bool>& DiskFull();

}  // namespace kestrel::test
