#include "platform/ProcessTable.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace kestrel {
namespace {

// Whether pid can name a process here (pid_t is an int): anything else would be cut to another
// number, or to one of kill's group forms.
bool IsProcessNumber(ProcessId pid) {
    return pid > 0 && pid <= INT_MAX;
}

bool IsPidName(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The process's state letter from /proc/<pid>/stat ('Z' for a zombie), '\0' when unreadable.
char ProcessState(ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '\0';
    // The command name in parentheses may hold spaces and parentheses: the state follows the
    // last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return '\0';
    return line[close + 2];
}

// The executable of /proc/<pid> (dir), when the process belongs to uid; "" otherwise.
std::string ExecutableOf(const std::string& dir, uid_t uid) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != uid) return {};
    char target[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};  // kernel thread, zombie, or gone meanwhile
    std::string_view path(target, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
        path.remove_suffix(kDeleted.size());
    }
    return std::string(path);
}

}  // namespace

std::vector<ProcessTable::Entry> ProcessTable::Snapshot() {
    std::vector<Entry> entries;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return entries;
    const uid_t self = geteuid();
    while (dirent* item = readdir(proc.get())) {
        if (!IsPidName(item->d_name)) continue;
        const std::string dir = std::string("/proc/") + item->d_name;
        std::string path = ExecutableOf(dir, self);
        if (path.empty()) continue;
        const size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        entries.push_back(
            {static_cast<ProcessId>(std::stol(item->d_name)), std::move(name), std::move(path)});
    }
    return entries;
}

bool ProcessTable::SameProgram(const std::string& a, const std::string& b) {
    return a == b;
}

bool ProcessTable::Terminate(ProcessId pid) {
    return IsProcessNumber(pid) && kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool ProcessTable::SignalIfRunning(ProcessId pid, const std::string& exePath, bool force) {
    return HeldProcess::Open(pid, exePath).Signal(force);
}

bool ProcessTable::HasExited(ProcessId pid) {
    if (!IsProcessNumber(pid)) return true;  // names no process
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const char state = ProcessState(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// The pidfd, or -1 on kernels without one: the process is then named by its bare id.
struct HeldProcess::Native {
    FileDescriptor pidfd;
};

HeldProcess::HeldProcess() = default;
HeldProcess::~HeldProcess() = default;
HeldProcess::HeldProcess(HeldProcess&& other) noexcept = default;
HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept = default;

HeldProcess HeldProcess::Open(ProcessId id, const std::string& exePath) {
    HeldProcess process;
    if (!IsProcessNumber(id) || exePath.empty()) return process;
    const pid_t pid = static_cast<pid_t>(id);
    const std::string dir = "/proc/" + std::to_string(pid);
    auto native = std::make_unique<Native>();
#ifdef SYS_pidfd_open
    native->pidfd = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (native->pidfd.get() < 0 && errno != ENOSYS) return process;  // gone, or not ours
#endif
    // Checked after it was opened: with a pidfd the check cannot be about a successor that took
    // over the number.
    if (ExecutableOf(dir, geteuid()) != exePath) return process;
    process.pid_ = id;
    process.native_ = std::move(native);
    return process;
}

bool HeldProcess::Signal(bool force) const {
    if (!held()) return false;
    const int signal = force ? SIGKILL : SIGTERM;
#ifdef SYS_pidfd_send_signal
    if (native_->pidfd.get() >= 0) {
        return syscall(SYS_pidfd_send_signal, native_->pidfd.get(), signal, nullptr, 0) == 0;
    }
#endif
    return kill(static_cast<pid_t>(pid_), signal) == 0;
}

bool HeldProcess::HasExited() const {
    if (!held()) return true;
    if (native_->pidfd.get() >= 0) {
        // A pidfd reads as ready once its process has ended.
        pollfd ready{native_->pidfd.get(), POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    }
    return ProcessTable::HasExited(pid_);
}

}  // namespace kestrel
