#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace kestrel {

// The lock lives as long as the descriptor: closing it releases the flock.
struct InstanceLock::Held {
    FileDescriptor file;
};

InstanceLock::InstanceLock(const std::string& name) {
    // A private folder only: in a shared one another user could create the lock file first and
    // keep every agent of this user from starting.
    std::string folder = Paths::PrivateRuntimeDir();
    if (folder.empty()) folder = Paths::PrivateTempDir();
    if (folder.empty()) return;
    path_ = folder + name;
    held_ = std::make_unique<Held>(
        Held{FileDescriptor(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))});
    const int fd = held_->file.get();
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result_ = Result::Acquired;
    } else {
        result_ = errno == EWOULDBLOCK ? Result::AlreadyRunning : Result::Failed;
    }
}

InstanceLock::~InstanceLock() = default;

}  // namespace kestrel
