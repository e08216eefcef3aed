/*
 * Starts a program with posix_spawn, with standard input from /dev/null and standard output and
 * error sent to temporary files named after the test's pid and a counter. The output readers and
 * waits reread those files by polling. Wait and Running reap the child with waitpid without
 * blocking, keep its exit code and set pid_ to -1. The destructor ends a running child and removes
 * both files.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace kestrel::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    // The counter gives each child of this test process its own pair of output file names.
    static int counter = 0;
    const std::string base = std::filesystem::temp_directory_path().string() + "/child-" +
                             std::to_string(getpid()) + "-" + std::to_string(++counter);
    outPath_ = base + ".out";
    errPath_ = base + ".err";

    // Keyed by the name before "=", so an entry in env replaces the inherited one of that name.
    // The map orders the entries by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        vars[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : env) vars[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> envStrings;
    for (auto& [name, entry] : vars) envStrings.push_back(entry);
    std::vector<char*> envp;
    // envp and argv point into envStrings and argStrings, which must stay alive until posix_spawn
    // has returned.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // On failure pid_ is -1, so started() and Running() are false and Wait returns exitCode_,
    // still -1.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Signal(SIGTERM);
        // Wait returns -1 when the child has not exited within 5 seconds; SIGKILL then ends it.
        if (Wait(std::chrono::seconds(5)) == -1) {
            Signal(SIGKILL);
            Wait(std::chrono::seconds(5));
        }
    }
    std::remove(outPath_.c_str());
    std::remove(errPath_.c_str());
}

std::string ChildProcess::Stdout() const {
    return TempDir::Read(outPath_);
}
std::string ChildProcess::Stderr() const {
    return TempDir::Read(errPath_);
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return (Stdout() + Stderr()).find(text) != std::string::npos; }, timeout,
                     std::chrono::milliseconds(20));
}

std::string ChildProcess::WaitForMatch(const std::string& pattern,
                                       std::chrono::milliseconds timeout) const {
    const std::regex re(pattern);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::smatch m;
        const std::string out = Stdout() + Stderr();
        // With a group, for example "ftp port (\d+)" against "ftp port 2121", the result is
        // "2121"; without one, the whole match.
        if (std::regex_search(out, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::WaitForPort(const std::string& pattern, std::chrono::milliseconds timeout) const {
    const std::string text = WaitForMatch(pattern, timeout);
    // Only one to five digits count: "2121" gives 2121, while "123456" or "" gives 0.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exitCode_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A normal exit gives its code; a child killed by SIGTERM (15) gives 143.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return exitCode_;
        }
        // A waitpid error, for example a child already reaped, returns -1 like a time-out.
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // waitpid returns 0 while the child runs; on an error this is false but pid_ is kept.
    return r == 0;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Terminate(std::chrono::milliseconds timeout) {
    Signal(SIGTERM);
    return Wait(timeout);
}

}  // namespace kestrel::test
