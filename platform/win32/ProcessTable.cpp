// The processes of this user on Windows: a Toolhelp process snapshot, each process's owner
// checked against ours through its token, so nothing here touches another user's programs.
#include "platform/ProcessTable.h"

// tlhelp32.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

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
    std::string user = UserOfToken(token);
    CloseHandle(token);
    return user;
}

bool IsOurs(DWORD pid, const std::string& self) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const bool ours = !self.empty() && UserOfProcess(process) == self;
    CloseHandle(process);
    return ours;
}

}  // namespace

std::vector<ProcessTable::Entry> ProcessTable::Snapshot() {
    std::vector<Entry> entries;
    const std::string self = UserOfProcess(GetCurrentProcess());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return entries;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || !IsOurs(entry.th32ProcessID, self)) continue;
        entries.push_back(Entry{static_cast<pid_t>(entry.th32ProcessID), entry.szExeFile});
    }
    CloseHandle(snapshot);
    return entries;
}

bool ProcessTable::Terminate(pid_t pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    const bool ended = TerminateProcess(process, 0) != FALSE;
    CloseHandle(process);
    return ended;
}

bool ProcessTable::HasExited(pid_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return exited;
}

}  // namespace kestrel
