#pragma once

#include <string>

namespace kestrel {

// The agent's application object (KestrelApp.cpp on Qt, win32/KestrelApp.cpp on Win32): the
// steps before the main window (AgentInstance), the answer to a second start, and the main
// window's run until the exit command.
class KestrelApp {
  public:
    // The whole run; the process exit code.
    static int Run(int argc, char** argv);
};

}  // namespace kestrel
