// Message boxes on the window thread: real boxes answered by the test, boxes asked for from
// other threads, shutdown releasing a waiting thread, and the unattended mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32/DesktopPrompts.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"
#include "tests/platform/win32/WindowTestSupport.h"

namespace kestrel {
namespace {

std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

class DesktopPromptsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _putenv("KESTREL_UNATTENDED=");
        _putenv("KESTREL_UNATTENDED_ANSWER=");
        std::string error;
        window_ = Win32Window::Create(L"KESTREL_TEST_PROMPTS", &error);
        ASSERT_NE(window_, nullptr) << error;
        thread_ = std::make_unique<DesktopWindowThread>(*window_);
        prompts_ = std::make_unique<DesktopPrompts>(*thread_, window_->Handle());
    }
    void TearDown() override {
        prompts_.reset();
        thread_.reset();
        window_.reset();
    }
    // Each box that comes up is looked at and answered with button (IDOK, IDYES, IDNO).
    void AnswerWith(int button) {
        prompts_->SetBoxOpenedForTesting([this, button](HWND box) {
            boxCaption_ = Text(box);
            boxThread_ = GetWindowThreadProcessId(box, nullptr);
            boxOwner_ = GetWindow(box, GW_OWNER);
            PostMessageW(box, WM_COMMAND, button, 0);
        });
    }

    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<DesktopWindowThread> thread_;
    std::unique_ptr<DesktopPrompts> prompts_;
    std::wstring boxCaption_;
    DWORD boxThread_ = 0;
    HWND boxOwner_ = nullptr;
};

TEST_F(DesktopPromptsTest, ABoxOnTheWindowThreadShowsTheCaptionAndGivesTheAnswer) {
    AnswerWith(IDYES);
    EXPECT_TRUE(prompts_->AskYesNo("提示", "是否升级?"));
    EXPECT_EQ(boxCaption_, L"提示");
    EXPECT_EQ(boxOwner_, window_->Handle());
    AnswerWith(IDNO);
    EXPECT_FALSE(prompts_->AskYesNo("提示", "是否升级?"));
    AnswerWith(IDOK);
    prompts_->Inform("设备抓图设置", "端口错误", UserPrompts::Icon::Information);
    EXPECT_EQ(boxCaption_, L"设备抓图设置");
}

TEST_F(DesktopPromptsTest, ABoxAskedForOnAnotherThreadIsShownOnTheWindowThread) {
    AnswerWith(IDYES);
    EXPECT_TRUE(
        test::OffWindowThread<bool>([&] { return prompts_->AskYesNo("提示", "是否升级?"); }));
    EXPECT_EQ(boxThread_, GetCurrentThreadId());
}

TEST_F(DesktopPromptsTest, ShutdownReleasesAWaitingThreadAndClosesTheBox) {
    std::atomic<bool> answered{false};
    std::atomic<bool> answer{true};
    std::atomic<bool> releasedAtOnce{false};
    HWND box = nullptr;
    // Once the box is up, shutdown begins on another thread; the box is left to it.
    prompts_->SetBoxOpenedForTesting([&](HWND opened) {
        box = opened;
        std::thread([&] { prompts_->BeginShutdown(); }).join();
        releasedAtOnce = Win32Window::PumpUntil([&] { return answered.load(); }, 10000);
    });
    std::thread asker([&] {
        answer = prompts_->AskYesNo("提示", "是否升级?");
        answered = true;
    });
    // The box's own loop runs beneath this wait until shutdown has closed the box.
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return answered.load(); }, 20000));
    asker.join();
    EXPECT_TRUE(releasedAtOnce);  // while the box was still up
    EXPECT_FALSE(answer);
    // This box: other programs of the desktop may have boxes with the same caption.
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(IsWindow(box));
    // No box after shutdown.
    prompts_->SetBoxOpenedForTesting([&](HWND) { ADD_FAILURE() << "a box after shutdown"; });
    EXPECT_FALSE(prompts_->AskYesNo("提示", "again"));
}

TEST_F(DesktopPromptsTest, UnattendedBoxesAreWrittenAndAnsweredAtOnce) {
    const struct {
        const char* flag;
        const char* answer;
        bool yes;
    } cases[] = {{"1", "yes", true}, {"1", "YES", true}, {"1", "no", false}, {"1", "", false}};
    for (const auto& c : cases) {
        _putenv_s("KESTREL_UNATTENDED", c.flag);
        _putenv_s("KESTREL_UNATTENDED_ANSWER", c.answer);
        DesktopPrompts prompts(*thread_, window_->Handle());
        prompts.SetBoxOpenedForTesting([](HWND) { ADD_FAILURE() << "a box in unattended mode"; });
        testing::internal::CaptureStderr();
        EXPECT_EQ(prompts.AskYesNo("提示", "是否升级?"), c.yes) << c.answer;
        prompts.Inform("提示", "完成", UserPrompts::Icon::None);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, std::string("prompt: 提示: 是否升级? -> ") + (c.yes ? "Yes" : "No") +
                           "\nprompt: 提示: 完成\n")
            << c.answer;
    }
    Win32Window::PumpUntil([] { return false; }, 50);  // posted test hooks find no box
}

}  // namespace
}  // namespace kestrel
