#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace kestrel::test {

// A stand-in for the updater program: "update" ("update.exe" on Windows) in folder (ending with its
// separator) writes its argument count and then each argument in brackets, one a line, to
// "update-args" beside it (a run with "ftp://h/x" leaves "1\n[ftp://h/x]\n"; one without arguments
// "0\n"). A script on Linux, a program of ours on Windows (win32/RecordingUpdater.cpp).
void InstallRecordingUpdater(const std::string& folder);

// What the stand-in in folder was started with; nullopt when it has not run within wait.
inline std::optional<std::string> RecordedUpdaterArgs(
    const std::string& folder, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const std::string record = folder + "update-args";
    if (!WaitUntil([&] { return TempDir::Exists(record); }, wait, std::chrono::milliseconds(10))) {
        return std::nullopt;
    }
    return TempDir::Read(record);
}

}  // namespace kestrel::test
