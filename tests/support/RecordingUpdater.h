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
    // The record is moved into place whole and is never empty; yet under Wine it can be found a
    // moment before it can be opened: it is there once it reads.
    std::string content;
    if (!WaitUntil(
            [&] {
                content = TempDir::Read(record);
                return !content.empty();
            },
            wait, std::chrono::milliseconds(10))) {
        return std::nullopt;
    }
    return content;
}

}  // namespace kestrel::test
