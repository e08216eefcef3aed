#pragma once

#include <string>

namespace kestrel {

// The agent's application object: puts a downloaded updater in place, stamps the version into
// the profile file, makes sure one agent runs per logon session and runs the main window until
// the exit command.
class KestrelApp {
public:
    // The whole run; the process exit code.
    static int Run(int argc, char** argv);

    // "update1" over "update" in programDir (ending with "/"): copied, and "update1" deleted only
    // when the copy succeeded. The copy goes to a temporary file renamed over "update", so a
    // running updater is never overwritten in place. Returns whether a swap happened.
    static bool SwapInUpdater(const std::string& programDir);

    // The site's code page: General/CodePage of the settings file when set and known to iconv,
    // unless KESTREL_CODEPAGE names one; otherwise the locale's. An unknown name is said on
    // standard error and ignored. Runs before anything reads or writes a text.
    static void UseSiteCodePage(const std::string& iniPath);
};

}  // namespace kestrel
