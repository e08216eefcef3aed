// The message boxes: Chinese standard buttons and a caption never cut (shown offscreen and saved
// as screenshots); unattended, nothing shown, each box on stderr, the Yes/No answer chosen by the
// environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <optional>
#include <string>

#include "platform/Paths.h"
#include "platform/linux/DesktopPrompts.h"

namespace kestrel {
namespace {

// One QApplication serves the whole test binary. It is created on the first call and never
// deleted. argc and argv are static because QApplication requires them to stay valid for its whole
// lifetime.
QApplication& App() {
    static int argc = 1;
    static char name[] = "prompts_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Shows each box for real (offscreen), saves it as <build>/screenshots/<name>.png, reads its
// buttons and width, and answers with the button named answer.
TEST(DesktopPromptsTest, BoxesHaveChineseButtonsAndShowTheirCaptionWhole) {
    // Boxes are widgets, so the application must exist before any is built.
    App();
    // Unset so that boxes are really shown, offscreen, rather than answered from the environment.
    unsetenv("KESTREL_UNATTENDED");
    QString dir = qEnvironmentVariable("KESTREL_SCREENSHOT_DIR");
    // ModuleDirectory ends with a slash, so this resolves to a screenshots folder two levels above
    // the test binary's folder.
    if (dir.isEmpty()) dir = QString::fromStdString(Paths::ModuleDirectory()) + "../../screenshots";
    QDir().mkpath(dir);

    DesktopPrompts prompts;
    QStringList buttons;
    int width = 0;
    QString answer;
    QString shot;
    // The hook runs on every box as it opens. It collects the button texts sorted, so comparisons
    // ignore button order, and records the width. It saves a screenshot under the current shot
    // name, then clicks the button whose text equals answer, which closes the box and decides the
    // result.
    prompts.SetBoxOpenedForTesting([&](QMessageBox& box) {
        buttons.clear();
        for (QAbstractButton* button : box.buttons()) buttons << button->text();
        buttons.sort();
        width = box.width();
        EXPECT_TRUE(box.grab().save(dir + "/" + shot));
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == answer) button->click();
        }
    });

    // shot and answer are captured by reference, so each must be set before the call whose box
    // they are meant for.
    shot = "box-ok.png";
    answer = "确定";
    prompts.Inform("设备抓图设置", "通道号设置错误:在1-32之间!", UserPrompts::Icon::None);
    EXPECT_EQ(buttons, QStringList({"确定"}));
    // The box must be at least as wide as its caption needs, so the caption is not cut.
    EXPECT_GE(width, DesktopPrompts::MinimumWidthForCaption("设备抓图设置"));

    shot = "box-yes-no.png";
    answer = "是";
    EXPECT_TRUE(prompts.AskYesNo("提示", "有新版本,是否更新?"));
    EXPECT_EQ(buttons, QStringList({"否", "是"}));
    // Same box, other button: the result follows whichever button was clicked.
    answer = "否";
    EXPECT_FALSE(prompts.AskYesNo("提示", "有新版本,是否更新?"));
}

// The same behaviour as the Qt prompts: only an exact "yes" in any letter case answers Yes, and
// each box writes one stderr line.
TEST(DesktopPromptsTest, UnattendedBoxesAnswerAsTheEnvironmentSays) {
    const struct {
        std::optional<std::string> answer;  // KESTREL_UNATTENDED_ANSWER; nullopt: unset
        bool yes;
    } cases[] = {{std::nullopt, false}, {"", false},  {"yes", true},   {"YES", true}, {"Yes", true},
                 {"no", false},         {"y", false}, {"yes ", false}, {"1", false}};
    for (const auto& c : cases) {
        setenv("KESTREL_UNATTENDED", "1", 1);
        if (c.answer) {
            setenv("KESTREL_UNATTENDED_ANSWER", c.answer->c_str(), 1);
        } else {
            unsetenv("KESTREL_UNATTENDED_ANSWER");
        }
        DesktopPrompts prompts;
        const std::string label = c.answer.value_or("(unset)");
        testing::internal::CaptureStderr();
        EXPECT_EQ(prompts.AskYesNo("提示", "更新？"), c.yes) << label;
        prompts.Inform("提示", "好", UserPrompts::Icon::None);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("prompt: 提示: 更新？ -> ") +
                                                              (c.yes ? "Yes" : "No") +
                                                              "\nprompt: 提示: 好\n")
            << label;
    }
    unsetenv("KESTREL_UNATTENDED");
    unsetenv("KESTREL_UNATTENDED_ANSWER");
}

// After BeginShutdown, AskYesNo answers No despite a chosen Yes and writes nothing, so only two
// lines are captured.
TEST(DesktopPromptsTest, SetUnattendedChoosesTheAnswerAndShutdownStillSaysNo) {
    unsetenv("KESTREL_UNATTENDED");
    DesktopPrompts prompts;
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
