// Starting programs on Windows: CreateProcess with a command line built from the argument
// vector, each argument quoted so that the started program's runtime (CommandLineToArgvW and the
// C runtimes' rules) hands it back unchanged. Nothing goes through a shell or cmd.exe.
#include "platform/Process.h"

// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/win32/ScopedHandle.h"

namespace kestrel {
namespace {

// One argument as the command-line parser reads it back: as it is when it needs no quotes, else
// in quotes with each quote escaped and the backslashes before a quote (or before the closing
// quote) doubled.
void AppendQuoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

bool Process::StartDetached(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) return false;
    std::string line;
    AppendQuoted(line, program);
    for (const std::string& arg : args) {
        line += ' ';
        AppendQuoted(line, arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The program path is given on its own, so no search along PATH and no guessing where an
    // unquoted path with blanks ends. A group of its own: the agent's console events stay ours.
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &started)) {
        return false;
    }
    const ScopedHandle thread(started.hThread);
    const ScopedHandle process(started.hProcess);
    return true;
}

bool Process::Open(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // The shell's own opener shows a folder (Explorer); above 32 means it was started.
        const HINSTANCE done =
            ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(done) > 32;
    }
    return StartDetached(path, {});
}

unsigned long Process::CurrentId() {
    return GetCurrentProcessId();
}

}  // namespace kestrel
