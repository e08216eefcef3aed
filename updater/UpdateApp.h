#pragma once

namespace kestrel {

// The updater's application object (UpdateApp.cpp on Qt, win32/UpdateApp.cpp on Win32). It runs
// an update only when the agent has asked for one (UpdateInstance); otherwise it ends at once,
// without a window and without a connection. The run shows the update window until the worker
// or the user closes it, then ends the run (UpdateInstance::EndRun).
class UpdateApp {
  public:
    // The whole run; the process exit code.
    static int Run(int argc, char** argv);
};

}  // namespace kestrel
