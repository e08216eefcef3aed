#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrel::test {

// A program started by a test, with its standard output and error going to files the test can
// read while it runs. The destructor ends it (SIGTERM, then SIGKILL) if it still runs.
class ChildProcess {
  public:
    // env entries "NAME=value" are added to (or replace in) the test's own environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    std::string Stdout() const;
    std::string Stderr() const;
    // Waits until the output (stdout + stderr) contains text; false on time-out or exit.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    // Waits until the output matches the regular expression; its first group (or the whole
    // match when it has none), "" on time-out.
    std::string WaitForMatch(const std::string& pattern, std::chrono::milliseconds timeout) const;
    // The port number a program printed in the first group of pattern; 0 when it printed none
    // within the time.
    int WaitForPort(const std::string& pattern,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits for the exit; the exit code, -1 on time-out, 128+n when killed by signal n.
    int Wait(std::chrono::milliseconds timeout);
    bool Running();
    void Signal(int signal);
    // SIGTERM and the exit code.
    int Terminate(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace kestrel::test
