#include "tests/support/RecordingUpdater.h"

#include <sys/stat.h>

#include <thread>

#include "tests/support/TempDir.h"

namespace kestrel::test {

void InstallRecordingUpdater(const std::string& folder) {
    const std::string script = folder + "update";
    TempDir::Write(script,
                   "#!/bin/sh\n"
                   "out=\"$(dirname \"$0\")/update-args\"\n"
                   "{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out.new\"\n"
                   "mv \"$out.new\" \"$out\"\n");
    chmod(script.c_str(), 0755);
}

std::optional<std::string> RecordedUpdaterArgs(const std::string& folder,
                                               std::chrono::milliseconds wait) {
    const std::string record = folder + "update-args";
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (TempDir::Exists(record)) return TempDir::Read(record);
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kestrel::test
