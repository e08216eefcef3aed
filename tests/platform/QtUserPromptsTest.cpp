// The unattended message boxes: nothing shown, each box on stderr, the Yes/No answer chosen by
// the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/QtUserPrompts.h"

namespace kestrel {
namespace {

// Only an exact "yes" in any letter case answers Yes. Unset, empty, "y", "1" and "yes " with a
// trailing blank all answer No. AskYesNo writes one stderr line with its answer, and Inform writes
// one line without an answer.
TEST(QtUserPromptsTest, UnattendedBoxesAnswerAsTheEnvironmentSays) {
    const struct {
        std::optional<std::string> answer;  // KESTREL_UNATTENDED_ANSWER; nullopt: unset
        bool yes;
    } cases[] = {{std::nullopt, false}, {"", false},  {"yes", true},   {"YES", true}, {"Yes", true},
                 {"no", false},         {"y", false}, {"yes ", false}, {"1", false}};
    for (const auto& c : cases) {
        // Set before the prompts object is built on each pass.
        setenv("KESTREL_UNATTENDED", "1", 1);
        if (c.answer) {
            setenv("KESTREL_UNATTENDED_ANSWER", c.answer->c_str(), 1);
        } else {
            unsetenv("KESTREL_UNATTENDED_ANSWER");
        }
        QtUserPrompts prompts;
        const std::string label = c.answer.value_or("(unset)");
        testing::internal::CaptureStderr();
        EXPECT_EQ(prompts.AskYesNo("提示", "更新？"), c.yes) << label;
        prompts.Inform("提示", "好", UserPrompts::Icon::None);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("prompt: 提示: 更新？ -> ") +
                                                              (c.yes ? "Yes" : "No") +
                                                              "\nprompt: 提示: 好\n")
            << label;
    }
    // Cleared so later tests run without unattended mode.
    unsetenv("KESTREL_UNATTENDED");
    unsetenv("KESTREL_UNATTENDED_ANSWER");
}

// The second argument of SetUnattended picks the answer. After BeginShutdown, AskYesNo says No
// even though Yes was chosen, and it writes no stderr line: the captured text holds only two
// lines.
TEST(QtUserPromptsTest, SetUnattendedChoosesTheAnswerAndShutdownStillSaysNo) {
    unsetenv("KESTREL_UNATTENDED");
    QtUserPrompts prompts;
    prompts.SetUnattended(true, true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(prompts.AskYesNo("c", "t"));
    prompts.SetUnattended(true, false);
    EXPECT_FALSE(prompts.AskYesNo("c", "t"));
    prompts.SetUnattended(true, true);
    prompts.BeginShutdown();
    EXPECT_FALSE(prompts.AskYesNo("c", "t"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prompt: c: t -> Yes\nprompt: c: t -> No\n");
}

}  // namespace
}  // namespace kestrel
