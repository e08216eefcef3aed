#pragma once

#include <string>

namespace kestrel {

// The unattended mode of the agent's message boxes, for demos, tests of the real program,
// scripts and headless runs: no box is shown; each is written to stderr and answered at once.
//   an OK box:     "prompt: <caption>: <text>"
//   a Yes/No box:  "prompt: <caption>: <text> -> Yes" (or "-> No")
// KESTREL_UNATTENDED in the environment turns it on (any value but empty or "0");
// KESTREL_UNATTENDED_ANSWER chooses the Yes/No answer: "yes" in any letter case answers Yes;
// unset, empty, "no" or anything else answers No, the answer that changes nothing.
struct UnattendedPrompts {
    bool on = false;
    bool yes = false;

    static UnattendedPrompts FromEnvironment();
    // Writes the box to stderr; returns its answer: true for an OK box, yes for a Yes/No box.
    bool Answer(bool yesNo, const std::string& caption, const std::string& text) const;
};

}  // namespace kestrel
