#pragma once

#include <functional>
#include <string>

namespace kestrel {

// Lines for the person who sets the agent up: one line on standard error per cause, naming the
// cause in plain words ("Kestrel: recorder 10.0.0.5:8000 refused user admin: wrong recorder user
// or password"). Standard error reaches the journal when the desktop starts the autostart entry,
// and the terminal when someone starts the agent by hand. The daily log is not touched: its lines
// stay what they are.
//
// Texts are UTF-8 (the journal's charset), whatever the ANSI code page. Each line goes out in
// one write, so lines from different threads never interleave. Thread-safe.
class Diagnostics {
  public:
    // "Kestrel: " + text + "\n".
    static void Say(const std::string& text);
    // Says text unless it is what was last said for topic (a recorder that keeps refusing the
    // same login, a server that stays down): a cause is said once, not at every retry, until the
    // topic's text changes or the topic is cleared.
    static void SayChanged(const std::string& topic, const std::string& text);
    // The topic's cause is gone (the login or the exchange succeeded): its next failure is said.
    static void Clear(const std::string& topic);

    // Where lines go instead of standard error, for tests; an empty function restores it.
    static void SetSinkForTesting(std::function<void(const std::string& line)> sink);
};

}  // namespace kestrel
