/*
 * Manages a uniquely named output file created with mkostemp. The caller writes it, sets its
 * permissions from another file, flushes and closes it, and can read it back through a duplicated
 * descriptor while it is open.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrel {

OutputFile OutputFile::CreateUnique(const std::string& folder, const std::string& namePrefix) {
    OutputFile file;
    // The folder must end with a slash: for /w/ and out- the template is /w/out-XXXXXX, whose six
    // X's mkostemp replaces.
    std::string path = folder + namePrefix + "XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);  // mode 0600 until TakeModeOf
    // On failure neither the path nor a descriptor is stored in the returned file.
    if (fd < 0) return file;
    file.path_ = std::move(path);
    file.handle_ = fd;
    return file;
}

bool OutputFile::isOpen() const {
    return handle_ >= 0;
}

bool OutputFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(static_cast<int>(handle_), bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::TakeModeOf(const std::string& other, int fallbackMode) {
    struct stat target {};
    // stat follows links, so a link's target supplies the mode; a missing or non-regular file
    // gives fallbackMode.
    const mode_t mode = stat(other.c_str(), &target) == 0 && S_ISREG(target.st_mode)
                            ? (target.st_mode & 07777)
                            : static_cast<mode_t>(fallbackMode);
    return handle_ >= 0 && fchmod(static_cast<int>(handle_), mode) == 0;
}

void OutputFile::StartFlush() {
    // Starts write-back of the whole file without waiting, since a length of 0 means up to the end
    // of the file. Errors are ignored; Flush is the step that waits.
    if (handle_ >= 0) sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OutputFile::Flush() {
    return handle_ >= 0 && fsync(static_cast<int>(handle_)) == 0;
}

bool OutputFile::Close() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // Closing a file that is already closed counts as success.
    return fd < 0 || close(fd) == 0;
}

FileReader OutputFile::OpenReader() const {
    // A duplicate shares the open file, not a position that pread would move.
    return FileReader(handle_ >= 0 ? fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0) : -1);
}

}  // namespace kestrel
