#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::hostsim {

// What host-sim needs of the desktop: the host window "THIRD_AGENT_HEART" that receives the
// agent's records, the link to the agent's window "QV_AGENT_SNAP", and the event loop of the
// window thread that runs both. On Linux the windows are names on the D-Bus session bus
// (DbusWindowService, CopyDataHostLink); on Windows they are Win32 windows speaking WM_COPYDATA
// (Win32Window, CopyDataReceiver, CopyDataHostLink). The build picks one of
// linux/HostDesktop.cpp and win32/HostDesktop.cpp.
//
// A request or stop from outside (Ctrl+C, SIGTERM) ends Run with exit code 0, so the host window
// is given back.
//
// REQUIRES: made, used and destroyed on one thread, the window thread; one per process.
class HostDesktop {
  public:
    // The record's code and its data block exactly as it came; returns the message's result.
    using RecordHandler = std::function<int(uint32_t code, std::string_view data)>;

    // Takes the program's command line (Linux: argc and argv, which must outlive this object).
    HostDesktop(int& argc, char** argv);
    ~HostDesktop();
    HostDesktop(const HostDesktop&) = delete;
    HostDesktop& operator=(const HostDesktop&) = delete;

    // The arguments after the program name, in UTF-8 (on Windows taken from the UTF-16 command
    // line, so texts outside the system's code page arrive whole).
    std::vector<std::string> Arguments() const;

    // Owns the host window and hands every record sent to it to handler, on this thread, while
    // the sender waits. False, with *error saying why, when the window cannot be had (another
    // program holds it, no session bus). Idempotent once it has succeeded.
    bool OpenHostWindow(RecordHandler handler, std::string* error);

    // Sends one record to the agent's window and waits until the agent has handled it; records
    // sent to the host window meanwhile are handled. False when the window is missing or did not
    // answer in time; *reply is the agent's result otherwise.
    bool SendToAgent(uint32_t code, std::string_view record, int* reply);
    // The agent's window as this desktop names it, for messages.
    std::string AgentWindowName() const;

    // Runs fn on this thread once the message being handled is done (ahead of any timer).
    // REQUIRES: the host window is open.
    void Post(std::function<void()> fn);
    // Runs fn on this thread after ms milliseconds, once; false when no timer can be started.
    // REQUIRES: the host window is open.
    bool After(int ms, std::function<void()> fn);
    // Runs the event loop until Quit; returns Quit's exit code (0 after a stop from outside).
    int Run();
    void Quit(int exitCode);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::hostsim
