#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace kestrel {

InstanceLock::InstanceLock(const std::string& name) {
    // A private folder only: in a shared one another user could create the lock file first and
    // keep every agent of this user from starting.
    std::string folder = Paths::PrivateRuntimeDir();
    if (folder.empty()) folder = Paths::PrivateTempDir();
    if (folder.empty()) return;
    path_ = folder + name;
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    handle_ = fd;
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result_ = Result::Acquired;
    } else {
        result_ = errno == EWOULDBLOCK ? Result::AlreadyRunning : Result::Failed;
    }
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace kestrel
