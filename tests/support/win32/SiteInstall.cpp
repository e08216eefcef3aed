/*
 * Runs the Windows installer and its uninstaller as child processes and waits for each to end.
 * InstallSilently and UninstallSilently build a command line, with Quoted wrapping the program's
 * path, and hand it to RunToEnd, which starts it, waits up to two minutes and turns a failed start
 * or a timeout into -1.
 */
#include "tests/support/win32/SiteInstall.h"

#include <windows.h>

#include <cstdio>

namespace kestrel::test {

namespace fs = std::filesystem;

int RunToEnd(std::wstring line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line buffer, which is why line is taken by value
    // and passed through data().
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "RunToEnd: %ls did not start (CreateProcess error %lu)\n",
                     line.c_str(), GetLastError());
        return -1;
    }
    // Only the process handle is needed for the wait, so the thread handle is closed at once.
    CloseHandle(process.hThread);
    DWORD code = static_cast<DWORD>(-1);
    // 120000 ms is the two minutes; on a timeout code keeps its -1 even though the process is
    // ended with 99.
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        std::fprintf(stderr, "RunToEnd: %ls did not end within two minutes\n", line.c_str());
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

int InstallSilently(const fs::path& setup, const std::optional<fs::path>& folder) {
    std::wstring line = Quoted(setup) + L" /S";
    // The folder goes unquoted and last, as /D= requires.
    if (folder) line += L" /D=" + folder->wstring();
    return RunToEnd(line);
}

int UninstallSilently(const fs::path& folder, const std::wstring& switches,
                      const fs::path& scratch) {
    const fs::path copy = scratch / L"uninstall-copy.exe";
    // The copy in scratch runs instead of uninst.exe, so the one in the folder can be deleted;
    // overwriting lets repeated runs reuse the name.
    fs::copy_file(folder / L"uninst.exe", copy, fs::copy_options::overwrite_existing);
    return RunToEnd(Quoted(copy) + L" /S " + switches + L" _?=" + folder.wstring());
}

std::wstring Quoted(const fs::path& path) {
    return L"\"" + path.wstring() + L"\"";
}

}  // namespace kestrel::test
