// The recorder of the Windows tests: the Linux recorder-sim program, started through Wine, which
// runs a Unix program when CreateProcess is given one (with no process handle: the program is
// not a Windows process). A shell starts it with its output in a log file and writes its process
// id beside it; the harness reads the port and the log from the file and signals the process with
// kill, as an operator would. The program is named by KESTREL_LINUX_RECORDER_SIM (CMake:
// KESTREL_LINUX_BUILD_DIR); the environment variable of that name overrides it.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/sdk/SimulatorHarness.h"

namespace kestrel::test {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kSignalTimeoutMs = 5000;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Unix path of a Windows path, from Wine itself.
std::string UnixPath(const std::string& windowsPath) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) throw std::runtime_error("not running under Wine");
    const std::wstring wide(windowsPath.begin(), windowsPath.end());  // ASCII temporary paths
    char* unix = toUnix(wide.c_str());
    if (unix == nullptr) throw std::runtime_error("no Unix path for " + windowsPath);
    std::string path(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

// One shell word, quoted for /bin/sh. Wine splits the command line by the Windows rules, so the
// word carries no double quote or backslash.
std::string ShellWord(const std::string& word) {
    if (word.find_first_of("\"\\") != std::string::npos) {
        throw std::runtime_error("cannot pass to recorder-sim: " + word);
    }
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command line as a Unix program; Wine gives no handle to wait on.
void RunShell(const std::string& script) {
    std::string command = "/bin/sh -c \"" + script + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("/bin/sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        throw std::runtime_error("cannot start /bin/sh: error " + std::to_string(GetLastError()));
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
}

std::string RecorderSimProgram() {
    const char* given = std::getenv("KESTREL_LINUX_RECORDER_SIM");
    return given != nullptr && *given != '\0' ? given : KESTREL_LINUX_RECORDER_SIM;
}

}  // namespace

struct SimulatorHarness::Run {
    TempDir dir;
    std::string logPath;  // Windows paths
    std::string pidPath;
    std::string pid;
    int port = 0;

    // Sends the signal to recorder-sim and waits for the line it prints in answer.
    bool Signal(const char* signal, const std::string& answer, int before) {
        RunShell("kill -" + std::string(signal) + " " + pid);
        return WaitUntil([&] { return CountLines(ReadWhole(logPath), answer) > before; },
                         kSignalTimeoutMs);
    }
};

SimulatorHarness::SimulatorHarness(recorder::SimulatorOptions options)
    : run_(std::make_unique<Run>()) {
    options.port = 0;
    options.bind = "127.0.0.1";
    Run& run = *run_;
    run.logPath = run.dir.File("recorder-sim.log");
    run.pidPath = run.dir.File("recorder-sim.pid");
    std::string script =
        "exec >" + ShellWord(UnixPath(run.logPath)) + " 2>&1; " + ShellWord(RecorderSimProgram());
    for (const std::string& arg : recorder::SimulatorArguments(options)) {
        script += " " + ShellWord(arg);
    }
    script += " & echo $! >" + ShellWord(UnixPath(run.pidPath));
    RunShell(script);

    // "recorder-sim: family N, ..., listening on 127.0.0.1 port P"
    const std::string listening = "listening on 127.0.0.1 port ";
    std::string log;
    WaitUntil(
        [&] {
            log = ReadWhole(run.logPath);
            run.pid = ReadWhole(run.pidPath);
            return log.find(listening) != std::string::npos &&
                   run.pid.find('\n') != std::string::npos;
        },
        kStartTimeoutMs);
    const size_t at = log.find(listening);
    if (at == std::string::npos || run.pid.find('\n') == std::string::npos) {
        // Started but silent: not left running once the harness is given up.
        if (run.pid.find('\n') != std::string::npos) RunShell("kill -KILL " + run.pid);
        throw std::runtime_error("recorder-sim (" + RecorderSimProgram() +
                                 ") did not start: " + log);
    }
    run.pid.resize(run.pid.find('\n'));
    run.port = std::atoi(log.c_str() + at + listening.size());
}

SimulatorHarness::~SimulatorHarness() {
    if (!run_->Signal("TERM", "recorder-sim: stopped", 0)) {
        RunShell("kill -KILL " + run_->pid);
    }
}

int SimulatorHarness::port() const {
    return run_->port;
}

std::string SimulatorHarness::Log() const {
    return ReadWhole(run_->logPath);
}

void SimulatorHarness::DropAllConnections() {
    const std::string dropped = "dropped every connection";
    if (!run_->Signal("USR1", dropped, CountLines(Log(), dropped))) {
        throw std::runtime_error("recorder-sim did not drop its connections");
    }
}

int UnusedPort() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::closesocket(s);
    WSACleanup();
    return ntohs(a.sin_port);
}

std::vector<std::string> NonRegularDestinations(const TempDir& dir, const std::string&) {
    const std::string folder = dir.File("folder.bin");
    if (!CreateDirectoryA(folder.c_str(), nullptr)) return {};
    return {folder};
}

}  // namespace kestrel::test
