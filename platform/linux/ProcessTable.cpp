#include "platform/ProcessTable.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string_view>

namespace kestrel {
namespace {

bool IsPidName(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The process's state letter from /proc/<pid>/stat ('Z' for a zombie), '\0' when unreadable.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '\0';
    // The command name in parentheses may hold spaces and parentheses: the state follows the
    // last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return '\0';
    return line[close + 2];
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
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != self) continue;
        char target[4096];
        ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;  // kernel thread, zombie, or gone meanwhile
        std::string_view path(target, static_cast<size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.substr(path.size() - kDeleted.size()) == kDeleted) {
            path.remove_suffix(kDeleted.size());
        }
        size_t slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        entries.push_back({static_cast<pid_t>(std::stol(item->d_name)), std::string(name)});
    }
    return entries;
}

bool ProcessTable::Terminate(pid_t pid) {
    return pid > 0 && kill(pid, SIGTERM) == 0;
}

bool ProcessTable::HasExited(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    const char state = ProcessState(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

}  // namespace kestrel
