#pragma once

#include <string>

namespace kestrel {

// Modal message boxes. Every box the agent shows goes through this interface, so tests can
// answer them and a headless run can log them. Texts are UTF-8.
//
// Thread-safety: callable from any thread. A call from another thread blocks that thread until
// the box is closed on the window thread. During shutdown (after BeginShutdown) no box is shown
// and calls return at once with the default answer, so no thread waits for the window while the
// window waits for it.
class UserPrompts {
  public:
    enum class Icon { None, Question, Information };

    virtual ~UserPrompts() = default;
    // A box with an OK button.
    virtual void Inform(const std::string& caption, const std::string& text, Icon icon) = 0;
    // A box with Yes and No; true for Yes. Default answer: No.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void BeginShutdown() = 0;
};

}  // namespace kestrel
