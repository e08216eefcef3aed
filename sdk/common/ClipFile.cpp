#include "sdk/common/ClipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel::recorder {

// Opened without blocking, so a FIFO nobody reads fails here instead of holding the thread.
ClipFile OpenClipDestination(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT) return nullptr;
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return ClipFile(file);
}

}  // namespace kestrel::recorder
