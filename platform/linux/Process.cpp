/*
 * Starts programs as detached children and opens paths. StartDetached spawns the program in its
 * own session with SIGTERM and SIGINT at their default actions, and a detached thread reaps the
 * child so it never stays a zombie. Open sends a directory to xdg-open, taken from one of two
 * fixed locations, and runs any other existing path as a program.
 */
#include "platform/Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kestrel {

bool Process::StartDetached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The program doubles as argv[0]; the pointers stay valid because program and args outlive the
    // spawn call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The program starts with the default actions of the termination signals, whatever this
    // process does with them now (it ignores them once its own shutdown has run).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so program must be a path: PATH is not searched.
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    std::thread([pid] {
        int status = 0;
        // Retries only on EINTR; any other error, or the child's exit, ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool Process::Open(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        for (const char* opener : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
            if (access(opener, X_OK) == 0) return StartDetached(opener, {path});
        }
        return false;
    }
    // Runs the path with no arguments; a file without execute permission makes the spawn fail and
    // gives false.
    return StartDetached(path, {});
}

unsigned long Process::CurrentId() {
    return static_cast<unsigned long>(getpid());
}

}  // namespace kestrel
