#include "platform/DestinationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.h"

namespace kestrel {

bool DestinationFile::Acceptable(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool DestinationFile::Write(const std::string& path, const void* data, size_t size) {
    if (path.empty() || !Acceptable(path)) return false;
    // O_NOFOLLOW: a link put in place after the check is refused, not followed. O_NONBLOCK: a
    // FIFO put there meanwhile does not block the open; the check below refuses it.
    FileDescriptor file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file.get() < 0) return false;
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    bool ok = ftruncate(file.get(), 0) == 0;
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (ok && written < size) {
        const ssize_t n = write(file.get(), bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (!file.Close()) ok = false;
    if (!ok) unlink(path.c_str());
    return ok;
}

bool DestinationFile::RemoveRegular(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

}  // namespace kestrel
