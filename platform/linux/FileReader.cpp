/*
 * Reads a file by offset with pread through a read-only descriptor, so reads never move a shared
 * file position.
 */
#include "platform/FileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrel {

FileReader FileReader::Open(const std::string& path) {
    return FileReader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

int64_t FileReader::ReadAt(uint64_t offset, void* buffer, size_t size) {
    // An offset beyond INT64_MAX cannot be an off_t and fails; the result is the pread count,
    // which is 0 at end of file and -1 on error.
    if (handle_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    ssize_t n = 0;
    do {
        n = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

void FileReader::Close() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0) close(fd);
}

}  // namespace kestrel
