/*
 * Test double for UserPrompts that never blocks: Inform and AskYesNo both append their caption and
 * text to boxes in call order, and BeginShutdown only sets shutDown.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/UserPrompts.h"

namespace kestrel::test {

// Answers every box at once and remembers what was asked.
class RecordingPrompts : public UserPrompts {
public:
    struct Box {
        std::string caption;
        std::string text;
    };
    void Inform(const std::string& caption, const std::string& text, Icon) override {
        boxes.push_back({caption, text});
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        boxes.push_back({caption, text});
        return yes;
    }
    void BeginShutdown() override { shutDown = true; }

    std::vector<Box> boxes;
    // The answer every AskYesNo returns; false unless a test sets it first.
    bool yes = false;
    bool shutDown = false;
};

}  // namespace kestrel::test
