/*
 * Runs a Linux program under Wine through /bin/sh in the background and follows it through three
 * files in a private temporary folder: its log, a pid file written by the shell, and an end mark
 * left once the program exits. The constructor starts the script and polls until the pid is known
 * and the log shows the ready text or the program has ended. Log and Ended read the files afresh
 * on each call, and Signal and Stop reach the program with kill through another shell, using the
 * recorded pid. UnixPath turns each Windows path into the Unix path the shell needs.
 */
#include "tests/support/win32/UnixProgram.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/WaitUntil.h"

namespace kestrel::test {
namespace {

// A file that is missing or not yet written reads as an empty string.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One shell word, quoted for /bin/sh.
std::string ShellWord(const std::string& word) {
    // The script travels inside a double-quoted Windows command line, where these characters would
    // change how it is split.
    if (word.find_first_of("\"\\") != std::string::npos) {
        throw std::runtime_error("cannot pass to a Linux program: " + word);
    }
    std::string quoted = "'";
    // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs script with /bin/sh and returns at once.
void RunShell(const std::string& script) {
    std::string command = "/bin/sh -c \"" + script + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine starts a Unix program from a Unix path; its handles are closed at once, since nothing
    // waits on them.
    if (!CreateProcessA("/bin/sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        throw std::runtime_error("cannot start /bin/sh: error " + std::to_string(GetLastError()));
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
}

}  // namespace

UnixProgram::UnixProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& ready, int timeoutMs) {
    const std::string pidPath = dir_.File("program.pid");
    // The subshell waits for the program and then leaves a mark, so the test sees it end.
    std::string script =
        "( exec >" + ShellWord(UnixPath(logPath_)) + " 2>&1; " + ShellWord(program);
    for (const std::string& arg : args) script += " " + ShellWord(arg);
    // $! is the pid of the background program; wait returns when it exits, and : > creates the
    // empty end mark; the trailing & lets the shell return at once.
    script += " & echo $! >" + ShellWord(UnixPath(pidPath)) + "; wait $!; : >" +
              ShellWord(UnixPath(endedPath_)) + " ) &";
    RunShell(script);

    WaitUntil(
        [&] {
            // Re-read on each poll: the pid is complete only once its newline has been written.
            pid_ = ReadWhole(pidPath);
            return pid_.find('\n') != std::string::npos &&
                   (Log().find(ready) != std::string::npos || Ended());
        },
        std::chrono::milliseconds(timeoutMs));
    const bool started = pid_.find('\n') != std::string::npos;
    // The newline is dropped so that pid_ can be appended to kill command lines.
    if (started) pid_.resize(pid_.find('\n'));
    // Covers a pid that never appeared, and a program that ended or timed out before writing the
    // ready text.
    if (!started || Log().find(ready) == std::string::npos) {
        // Started but silent: not left running once given up.
        if (started) RunShell("kill -KILL " + pid_);
        stopped_ = true;
        throw std::runtime_error(program + " did not start: " + Log());
    }
}

UnixProgram::~UnixProgram() {
    // Stop sets stopped_, so a program already stopped is not signalled again.
    if (!stopped_) Stop();
}

std::string UnixProgram::Log() const {
    return ReadWhole(logPath_);
}

bool UnixProgram::Ended() const {
    // The mark exists only after the subshell's wait returned, that is, after the program ended.
    return GetFileAttributesA(endedPath_.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void UnixProgram::Signal(const std::string& name) const {
    RunShell("kill -" + name + " " + pid_);
}

void UnixProgram::Stop(int timeoutMs) {
    stopped_ = true;
    Signal("TERM");
    // Ended is polled up to timeoutMs; only a program still running then gets KILL.
    if (!WaitUntil([this] { return Ended(); }, std::chrono::milliseconds(timeoutMs)))
        Signal("KILL");
}

std::string UnixProgram::Named(const char* variable, const char* builtIn) {
    const char* given = std::getenv(variable);
    // An empty value counts as unset.
    return given != nullptr && *given != '\0' ? given : builtIn;
}

std::string UnixProgram::UnixPath(const std::string& windowsPath) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    // The function is looked up at run time in kernel32; outside Wine it is absent and the lookup
    // gives null.
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) throw std::runtime_error("not running under Wine");
    // Each char is widened on its own, which is right only for ASCII paths.
    const std::wstring wide(windowsPath.begin(), windowsPath.end());  // ASCII temporary paths
    char* unix = toUnix(wide.c_str());
    if (unix == nullptr) throw std::runtime_error("no Unix path for " + windowsPath);
    std::string path(unix);
    // The returned string lives on the process heap, so it is copied before being freed there.
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

}  // namespace kestrel::test
