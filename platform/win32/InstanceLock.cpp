// One agent per logon session on Windows: the named mutex. A name without a "Global\" prefix
// lives in the logon session's own namespace; the system releases it when the process ends.
#include "platform/InstanceLock.h"

#include <windows.h>

namespace kestrel {

InstanceLock::InstanceLock(const std::string& name) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        // Another session object of that name that is not a mutex, or no access to it.
        result_ = GetLastError() == ERROR_ACCESS_DENIED ? Result::AlreadyRunning : Result::Failed;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    result_ = GetLastError() == ERROR_ALREADY_EXISTS ? Result::AlreadyRunning : Result::Acquired;
}

InstanceLock::~InstanceLock() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace kestrel
