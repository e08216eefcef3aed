#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestrel::test {

// A stand-in for the updater program: a script "update" in folder (ending with "/") that writes
// its argument count and then each argument in brackets, one a line, to "update-args" beside it
// (a run with "ftp://h/x" leaves "1\n[ftp://h/x]\n"; one without arguments "0\n").
void InstallRecordingUpdater(const std::string& folder);

// What the stand-in in folder was started with; nullopt when it has not run within wait.
std::optional<std::string> RecordedUpdaterArgs(
    const std::string& folder, std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace kestrel::test
