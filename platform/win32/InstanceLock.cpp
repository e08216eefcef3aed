// One agent per logon session on Windows: the named mutex. A name without a "Global\" prefix
// lives in the logon session's own namespace; the system releases it when the process ends.
#include "platform/InstanceLock.h"

#include <windows.h>

#include "platform/win32/ScopedHandle.h"

namespace kestrel {

struct InstanceLock::Held {
    ScopedHandle mutex;
};

InstanceLock::InstanceLock(const std::string& name) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        // Another session object of that name that is not a mutex, or no access to it.
        result_ = GetLastError() == ERROR_ACCESS_DENIED ? Result::AlreadyRunning : Result::Failed;
        return;
    }
    // Read before anything else can change the thread's last error.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    held_ = std::make_unique<Held>(Held{ScopedHandle(mutex)});
    result_ = existed ? Result::AlreadyRunning : Result::Acquired;
}

InstanceLock::~InstanceLock() = default;

}  // namespace kestrel
