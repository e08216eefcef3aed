#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestrel::test {

// A Linux program the Windows tests run beside them (the recorder and central server stand-ins
// of the Linux build). Wine runs a Unix program when CreateProcess is given one, with no process
// handle to wait on: a shell starts it in the background with its output in a log file, and the
// test follows the log and signals the program with kill, as an operator would.
class UnixProgram {
  public:
    // Starts program with args and waits up to timeoutMs until its log holds ready. Throws,
    // leaving nothing running, when it does not; also for an argument with a double quote or
    // backslash (Wine splits the shell's command line by the Windows rules).
    UnixProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& ready, int timeoutMs);
    // Stops the program (Stop) when it still runs.
    ~UnixProgram();
    UnixProgram(const UnixProgram&) = delete;
    UnixProgram& operator=(const UnixProgram&) = delete;

    // All the program has written so far, its errors included.
    std::string Log() const;
    // Sends the signal ("TERM", "USR1", ...).
    void Signal(const std::string& name) const;
    // Sends TERM and waits up to timeoutMs for the program to end; kills it when it does not.
    void Stop(int timeoutMs = 5000);

    // The program the environment variable names, or builtIn when it is unset or empty.
    static std::string Named(const char* variable, const char* builtIn);
    // The Unix path of a Windows path, from Wine itself; throws when not under Wine.
    static std::string UnixPath(const std::string& windowsPath);

  private:
    bool Ended() const;

    TempDir dir_;
    std::string logPath_ = dir_.File("program.log");  // Windows paths
    std::string endedPath_ = dir_.File("program.ended");
    std::string pid_;
    bool stopped_ = false;
};

}  // namespace kestrel::test
