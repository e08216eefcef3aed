#pragma once

#include <string>
#include <vector>

#include "platform/UserPrompts.h"

namespace kestrel::test {

// Answers every box at once and remembers what was asked. Use it from one thread.
class RecordingPrompts : public UserPrompts {
  public:
    struct Box {
        std::string caption;
        std::string text;
        Icon icon = Icon::None;
        bool question = false;  // a Yes/No box (shown with the question icon)
    };
    void Inform(const std::string& caption, const std::string& text, Icon icon) override {
        boxes.push_back({caption, text, icon, false});
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        boxes.push_back({caption, text, Icon::Question, true});
        return yes;
    }
    void BeginShutdown() override { shutDown = true; }

    std::vector<Box> boxes;
    bool yes = false;  // the answer to Yes/No boxes
    bool shutDown = false;
};

}  // namespace kestrel::test
