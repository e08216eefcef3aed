#include "tests/support/RecordingUpdater.h"

#include <sys/stat.h>

#include "agent/server/UpdateHandoff.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {

void InstallRecordingUpdater(const std::string& folder) {
    const std::string script = folder + kUpdaterProgram;
    // The record goes to update-args.new and is then renamed, so a reader never sees it half
    // written.
    TempDir::Write(script,
                   "#!/bin/sh\n"
                   "out=\"$(dirname \"$0\")/update-args\"\n"
                   "{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out.new\"\n"
                   "mv \"$out.new\" \"$out\"\n");
    chmod(script.c_str(), 0755);
}

}  // namespace kestrel::test
