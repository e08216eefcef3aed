/*
 * Makes write(2) fail with ENOSPC while a process-wide switch is on, by taking write's place
 * through the linker's wrap scheme and otherwise passing each call on.
 */
#include "tests/server/DiskFull.h"

#include <unistd.h>

#include <cerrno>

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

namespace kestrel::test {

std::atomic<bool>& DiskFull() {
    static std::atomic<bool> full{false};
    return full;
}

}  // namespace kestrel::test

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (kestrel::test::DiskFull().load()) {
        errno = ENOSPC;
        return -1;
    }
    return __real_write(fd, data, size);
}
