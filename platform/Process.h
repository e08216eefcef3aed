#pragma once

#include <string>
#include <vector>

namespace kestrel {

// Starting other programs. Arguments go to the program as a vector, never through a shell (on
// Windows CreateProcess with each argument quoted so the program's runtime parses it back).
class Process {
  public:
    // Starts program with the given arguments (argv[0] is the program path), in a session of its
    // own, without waiting for it; the child is reaped in the background. Returns whether the
    // program was started.
    static bool StartDetached(const std::string& program, const std::vector<std::string>& args);

    // "Opens" a path the way the desktop shell does: a folder is shown by the desktop's opener
    // (xdg-open), anything else is started as a program without arguments. Returns whether
    // something was started.
    static bool Open(const std::string& path);

    // The system's id of the running process, for what tells the operator which process spoke.
    static unsigned long CurrentId();
};

}  // namespace kestrel
