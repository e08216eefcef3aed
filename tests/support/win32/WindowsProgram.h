#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestrel::test {

// A Windows program a test starts (host-sim.exe, Kestrel.exe), with its standard output and
// error in files of its own. The test waits for it as it must: a test that serves windows
// dispatches its messages meanwhile (Win32Window::PumpUntil on Ended), one that does not just
// polls. Still running when the object goes, it is terminated.
class WindowsProgram {
  public:
    // Starts path with args (UTF-8, each quoted; none may hold a double quote) in workingDir
    // ("" for the test's own), with the test's environment. started() says whether it did.
    WindowsProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workingDir = "");
    ~WindowsProgram();
    WindowsProgram(const WindowsProgram&) = delete;
    WindowsProgram& operator=(const WindowsProgram&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    bool Ended() const;
    // The exit code once it has ended; -1 before (or when it never started).
    int ExitCode() const;
    // What it has written so far, line ends as "\n".
    std::string Out() const { return TempDir::ReadText(outPath_); }
    std::string Err() const { return TempDir::ReadText(errPath_); }
    void Terminate();

    // A path the Windows calls take: a Unix path of ctest's ("/work/...") on Wine's drive Z:.
    static std::string WindowsPath(const std::string& path);
    static std::wstring Wide(const std::string& utf8);

  private:
    TempDir dir_;
    const std::string outPath_ = dir_.File("out.txt");
    const std::string errPath_ = dir_.File("err.txt");
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

}  // namespace kestrel::test
