// On Windows the stand-in updater is a program of ours (win32/RecordingUpdaterMain.cpp, built
// beside the test programs), copied under the updater's name into the folder.
#include "tests/support/RecordingUpdater.h"

#include <windows.h>

#include <stdexcept>

#include "agent/server/UpdateHandoff.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

// The folder of the running test program, with its separator.
std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace

void InstallRecordingUpdater(const std::string& folder) {
    const std::string from = ProgramFolder() + "recording-updater.exe";
    if (!CopyFileA(from.c_str(), (folder + Paths::ProgramFileName(kUpdaterProgram)).c_str(),
                   FALSE)) {
        throw std::runtime_error("cannot copy " + from + ": error " +
                                 std::to_string(GetLastError()));
    }
}

}  // namespace kestrel::test
