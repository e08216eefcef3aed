#pragma once

#include <optional>
#include <string>

#include "platform/InstanceLock.h"

namespace kestrel {

// The steps of the agent's start before its main window exists, the same under every window
// toolkit, in their order: the site's code page, a downloaded updater put in place, the version
// stamped into the profile file, then one agent per logon session (the lock "Kestrel", held while
// the object lives). Only the agent that goes on to run removes what a crashed write of the
// settings left behind. The first steps run for a second start too, which then ends.
class AgentInstance {
  public:
    enum class Outcome { kRun, kAlreadyRunning, kFailed };

    // exePath is the agent's executable and programDir its folder, ending with "/".
    AgentInstance(const std::string& exePath, const std::string& programDir);
    AgentInstance(const AgentInstance&) = delete;
    AgentInstance& operator=(const AgentInstance&) = delete;

    // kFailed: the lock could not be made; the agent ends without a word.
    Outcome outcome() const { return outcome_; }

    // The staged updater over the updater in programDir (ending with its separator): "update1"
    // over "update" ("update1.exe" over "update.exe" on Windows), copied, and the staged one
    // deleted only when the copy succeeded. The copy goes to a temporary file renamed over the
    // updater, so a running updater is never overwritten in place (on Windows its file stays in
    // use and the copy fails). Returns whether a swap happened.
    static bool SwapInUpdater(const std::string& programDir);

    // The site's code page: General/CodePage of the settings file when set and known to iconv,
    // unless KESTREL_CODEPAGE names one; otherwise the locale's. An unknown name is said on
    // standard error and ignored. Runs before anything reads or writes a text.
    static void UseSiteCodePage(const std::string& iniPath);

  private:
    std::optional<InstanceLock> lock_;  // made after the steps before it
    Outcome outcome_ = Outcome::kFailed;
};

}  // namespace kestrel
