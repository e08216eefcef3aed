#pragma once

#include <memory>
#include <string>

namespace kestrel {

// One agent per logon session. On Linux an exclusive flock on a lock file named after the program
// in $XDG_RUNTIME_DIR (or the private temporary folder); on Windows the named mutex of that name
// in the session's namespace, where path() is "". The lock is held while the object lives and
// released by the system if the process dies.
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
    struct Held;  // the lock file's descriptor, or the mutex handle
    std::unique_ptr<Held> held_;
    std::string path_;
    Result result_ = Result::Failed;
};

}  // namespace kestrel
