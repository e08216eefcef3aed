// The processes of this user on Windows: a Toolhelp process snapshot, each process's owner
// checked against ours through its token, so nothing here touches another user's programs.
#include "platform/ProcessTable.h"

// tlhelp32.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "platform/win32/ScopedHandle.h"

namespace kestrel {
namespace {

// The user SID of a token, as bytes; "" when it cannot be read.
std::string UserOfToken(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::string UserOfProcess(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const ScopedHandle owned(token);
    return UserOfToken(owned.get());
}

// The full path of the process's image; "" when it cannot be read.
std::string ImagePath(HANDLE process) {
    char path[MAX_PATH * 4];
    DWORD size = sizeof path;
    if (!QueryFullProcessImageNameA(process, 0, path, &size)) return {};
    return std::string(path, size);
}

// The image path of pid when it is a process of user self; "" otherwise.
std::string OurImage(DWORD pid, const std::string& self) {
    const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid() || self.empty() || UserOfProcess(process.get()) != self) return {};
    return ImagePath(process.get());
}

}  // namespace

std::vector<ProcessTable::Entry> ProcessTable::Snapshot() {
    std::vector<Entry> entries;
    const std::string self = UserOfProcess(GetCurrentProcess());
    const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return entries;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0) continue;
        std::string path = OurImage(entry.th32ProcessID, self);
        if (path.empty()) continue;
        entries.push_back(
            Entry{static_cast<ProcessId>(entry.th32ProcessID), entry.szExeFile, path});
    }
    return entries;
}

bool ProcessTable::SameProgram(const std::string& a, const std::string& b) {
    // Windows paths compare ignoring case, and either separator.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '/' ? '\\' : a[i];
        char y = b[i] == '/' ? '\\' : b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ProcessTable::Terminate(ProcessId pid) {
    const ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process.valid() && TerminateProcess(process.get(), 0) != FALSE;
}

bool ProcessTable::SignalIfRunning(ProcessId pid, const std::string& exePath, bool force) {
    return HeldProcess::Open(pid, exePath).Signal(force);
}

bool ProcessTable::HasExited(ProcessId pid) {
    const ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

struct HeldProcess::Native {
    ScopedHandle process;
};

HeldProcess::HeldProcess() = default;
HeldProcess::~HeldProcess() = default;
HeldProcess::HeldProcess(HeldProcess&& other) noexcept = default;
HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept = default;

HeldProcess HeldProcess::Open(ProcessId pid, const std::string& exePath) {
    HeldProcess held;
    if (pid <= 0 || pid > MAXDWORD || exePath.empty()) return held;
    // The open handle holds the process: its id cannot pass to another one while it is held.
    ScopedHandle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                    static_cast<DWORD>(pid)));
    if (!process.valid()) return held;
    const std::string self = UserOfProcess(GetCurrentProcess());
    if (self.empty() || UserOfProcess(process.get()) != self ||
        !ProcessTable::SameProgram(ImagePath(process.get()), exePath) ||
        WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
        return held;
    }
    held.pid_ = pid;
    held.native_ = std::make_unique<Native>(Native{std::move(process)});
    return held;
}

bool HeldProcess::Signal(bool) const {
    return held() && TerminateProcess(native_->process.get(), 0) != FALSE;
}

bool HeldProcess::HasExited() const {
    // The process object itself: signalled once the process has ended.
    return !held() || WaitForSingleObject(native_->process.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace kestrel
