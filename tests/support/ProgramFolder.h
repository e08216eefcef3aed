#pragma once

#include <string>

#include "tests/support/AgentSettings.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {

// A private copy of the program folder for a test that starts the real agent: the executable is
// copied (so its own folder, profile file and log are the test's), the libraries beside it are
// linked to the built ones. The folder starts with a Kestrel.ini that points the agent at loopback
// (see WriteAgentSettings), so an agent started from it never reaches the built-in site addresses.
class ProgramFolder {
  public:
    ProgramFolder();
    // A folder without Kestrel.ini, for a test of the agent's built-in defaults. Such a test must
    // begin with KESTREL_REQUIRE_LOOPBACK_ONLY_NETWORK().
    struct BuiltInSettings {};
    explicit ProgramFolder(BuiltInSettings);

    const std::string& path() const { return dir_.path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // Copies a built program (e.g. "Kestrel") into the folder; returns its path there.
    std::string Install(const std::string& program);
    // Rewrites Kestrel.ini: the loopback addresses unless keys name others, then the keys.
    void WriteSettings(const GeneralKeys& keys);

  private:
    TempDir dir_;
};

}  // namespace kestrel::test
