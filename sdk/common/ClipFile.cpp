#include "sdk/common/ClipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.h"

namespace kestrel::recorder {

// Opened without blocking, so a FIFO nobody reads fails here instead of holding the thread.
ClipFile OpenClipDestination(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT) return nullptr;
    FileDescriptor fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) return nullptr;
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd.get(), 0) != 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd.get(), "wb");
    if (file != nullptr) fd.Release();  // the stream closes it now
    return ClipFile(file);
}

}  // namespace kestrel::recorder
