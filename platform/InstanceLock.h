#pragma once

#include <string>

namespace kestrel {

// One agent per logon session: an exclusive flock on a lock file named after the program in
// $XDG_RUNTIME_DIR (or the private temporary folder). The lock is held while the object lives
// and released by the kernel if the process dies.
class InstanceLock {
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result result() const { return result_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    Result result_ = Result::Failed;
};

}  // namespace kestrel
