/*
 * Starts a Windows process from a UTF-8 path and arguments, with its standard output and error
 * redirected to two files created fresh in the object's temporary folder. The process handle is
 * kept for polling, for reading the exit code and for terminating the process. The constructor
 * joins quoted pieces into one command line, so the child's argument parser splits it back into
 * the same strings. When CreateProcessW fails, process_ stays null, and every other method then
 * treats the program as ended.
 */
#include "tests/support/win32/WindowsProgram.h"

#include <stdexcept>

namespace kestrel::test {

WindowsProgram::WindowsProgram(const std::string& path, const std::vector<std::string>& args,
                               const std::string& workingDir) {
    // The program path is quoted too, so a path with spaces stays one argument; WindowsPath first
    // maps a leading '/' onto drive Z:.
    std::wstring line = L"\"" + Wide(WindowsPath(path)) + L"\"";
    for (const std::string& arg : args) {
        // Nothing here escapes a quote, and one inside an argument would end its quoting early, so
        // the argument is refused before any file or process is made.
        if (arg.find('"') != std::string::npos) throw std::invalid_argument("a quote in " + arg);
        line += L" \"" + Wide(arg) + L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // outPath_ and errPath_ are already set, because member initialisers run before the body.
    // CREATE_ALWAYS truncates what an earlier run left, and read sharing lets Out() and Err() read
    // while the child writes.
    HANDLE out = CreateFileA(outPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Standard input is the test's own, handed through unchanged.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    const std::wstring folder = Wide(WindowsPath(workingDir));
    PROCESS_INFORMATION process{};
    // Both handles reach the child because the security attributes and bInheritHandles are TRUE.
    // The command line goes in as a writable buffer, since CreateProcessW may modify it.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        CloseHandle(process.hThread);
        process_ = process.hProcess;
        pid_ = process.dwProcessId;
    }
    // The parent's copies are closed whether or not the process started; the child holds its own
    // inherited handles.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
}

WindowsProgram::~WindowsProgram() {
    if (process_ == nullptr) return;
    Terminate();
    CloseHandle(process_);
}

bool WindowsProgram::Ended() const {
    // A zero timeout only polls, and any result other than WAIT_OBJECT_0 counts as still running.
    return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

int WindowsProgram::ExitCode() const {
    DWORD code = 0;
    // Checking Ended first keeps the STILL_ACTIVE value of a running process from being returned
    // as its exit code.
    if (process_ == nullptr || !Ended() || !GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
}

void WindowsProgram::Terminate() {
    if (process_ == nullptr || Ended()) return;
    // The process is killed with exit code 99 and then waited for at most 10 s; neither call's
    // result is checked.
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
}

std::string WindowsProgram::WindowsPath(const std::string& path) {
    // Example: "/work/bin/a.exe" becomes "Z:/work/bin/a.exe"; relative paths, drive paths and ""
    // pass unchanged.
    return !path.empty() && path.front() == '/' ? "Z:" + path : path;
}

std::wstring WindowsProgram::Wide(const std::string& utf8) {
    // The first call measures the UTF-16 length without a terminator, because an explicit size is
    // given, and the second call fills the string. An empty input gives size 0 and an empty
    // string.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

}  // namespace kestrel::test
