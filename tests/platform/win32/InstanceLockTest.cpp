// One agent per session: the named mutex, held by this process, seen by another one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/InstanceLock.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

// Runs the helper program to take the lock NAME; its exit code.
DWORD LockInAnotherProcess(const std::string& name) {
    const std::string helper = Paths::ModuleDirectory() + "kestrel-platform-helper.exe";
    std::string line = "\"" + helper + "\" lock " + name;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(helper.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        ADD_FAILURE() << "cannot start " << helper << ": error " << GetLastError();
        return 99;
    }
    WaitForSingleObject(started.hProcess, 30000);
    DWORD code = 99;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return code;
}

std::string UniqueName() {
    return "Kestrel-test-" + std::to_string(GetCurrentProcessId());
}

TEST(Win32InstanceLock, TheSecondHolderInAnotherProcessIsRefused) {
    const std::string name = UniqueName();
    EXPECT_EQ(LockInAnotherProcess(name), 0u);  // free: the helper takes it and ends
    {
        InstanceLock held(name);
        ASSERT_EQ(held.result(), InstanceLock::Result::Acquired);
        EXPECT_EQ(held.path(), "");
        EXPECT_EQ(LockInAnotherProcess(name), 1u);
        InstanceLock again(name);  // a second one in the same process is refused as well
        EXPECT_EQ(again.result(), InstanceLock::Result::AlreadyRunning);
    }
    EXPECT_EQ(LockInAnotherProcess(name), 0u);  // released with the object
}

}  // namespace
}  // namespace kestrel
