// The reminder box under Wine: its countdown before "确定" can be clicked, its own close after
// the long delay (both scaled), and the run's reminder shown in it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "agent/app/win32/AgentDialog.h"
#include "agent/app/win32/AgentResources.h"
#include "agent/app/win32/TipDialog.h"
#include "platform/Autostart.h"
#include "platform/Timing.h"
#include "platform/win32/WideText.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/WindowTestKit.h"

namespace kestrel {
namespace {

using test::WhenWindowOpens;
using test::WindowText;

// Every text label 1017 is given, with whether "确定" and "取消" were enabled at that moment.
struct CountdownStep {
    std::string text;
    bool okEnabled;
    bool cancelEnabled;
};
std::vector<CountdownStep>* gSteps = nullptr;

LRESULT CALLBACK WatchCountdown(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && gSteps != nullptr && call->message == WM_SETTEXT &&
        GetDlgCtrlID(call->hwnd) == IDC_COUNTDOWN) {
        HWND dialog = GetParent(call->hwnd);
        gSteps->push_back({WideToUtf8(reinterpret_cast<const wchar_t*>(call->lParam)),
                           IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE,
                           IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)) != FALSE});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class Win32TipDialogTest : public ::testing::Test {
  protected:
    ~Win32TipDialogTest() override { timing::SetScale(1); }
};

TEST_F(Win32TipDialogTest, CountsDownBeforeOkCanBeClicked) {
    timing::SetScale(50);  // one second of the countdown: 20 ms; the auto-close: 216 s
    std::vector<CountdownStep> steps;
    gSteps = &steps;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &WatchCountdown, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);

    TipDialog tip;
    tip.messageText = Utf8ToWide("您的账户即将到期，请及时联系管理员续费。");
    std::string shown;
    bool topmost = false;
    bool focusOnMessage = false;
    WhenWindowOpens opened(L"#32770", Utf8ToWide("提示").c_str(), [&](HWND box) {
        shown = WindowText(GetDlgItem(box, IDC_MESSAGE));
        topmost = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        focusOnMessage = GetFocus() == GetDlgItem(box, IDC_MESSAGE);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, IDCANCEL)));
    });
    // Clicked as soon as it can be: the countdown is over.
    UINT_PTR poll = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND box = FindWindowW(L"#32770", Utf8ToWide("提示").c_str());
        if (box != nullptr && IsWindowEnabled(GetDlgItem(box, IDOK))) {
            PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
    });
    EXPECT_EQ(tip.DoModal(nullptr), IDOK);
    KillTimer(nullptr, poll);
    UnhookWindowsHookEx(hook);
    gSteps = nullptr;

    EXPECT_EQ(shown, "您的账户即将到期，请及时联系管理员续费。");
    EXPECT_TRUE(topmost);
    EXPECT_TRUE(focusOnMessage);
    std::vector<std::string> texts;
    for (const CountdownStep& step : steps) texts.push_back(step.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1", ""}));
    for (size_t i = 0; i < steps.size(); ++i) {
        // Each text is set before the buttons change: both stay disabled up to the last one.
        EXPECT_FALSE(steps[i].okEnabled) << i;
        EXPECT_FALSE(steps[i].cancelEnabled) << i;
    }
    EXPECT_EQ(tip.countdown, 0);
}

// A picture of the box for people to look at, taken at the real pace: the scaled countdown of the
// test above would close the box before it is on the screen.
TEST_F(Win32TipDialogTest, ScreenshotOfTheReminder) {
    TipDialog tip;
    tip.messageText = Utf8ToWide("您的账户即将到期，请及时联系管理员续费。");
    WhenWindowOpens opened(L"#32770", Utf8ToWide("提示").c_str(), [](HWND box) {
        EXPECT_TRUE(test::SaveScreenshot(box, "tip.png"));
        EndDialog(box, IDOK);
    });
    EXPECT_EQ(tip.DoModal(nullptr), IDOK);
    EXPECT_TRUE(opened.Seen());
}

TEST_F(Win32TipDialogTest, ClosesItselfAfterThreeHours) {
    timing::SetScale(100000);  // three hours: 108 ms
    TipDialog tip;
    tip.messageText = L"left alone";
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(tip.DoModal(nullptr), IDOK);
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

// The run's reminder (timer 1000) opens the box over the hidden main window with its text, and
// arms itself again when the box is closed.
TEST_F(Win32TipDialogTest, TheRunsReminderShowsItsText) {
    test::TempDir dir;
    test::WriteAgentSettings(dir.File("Kestrel.ini"));
    timing::SetScale(1000);
    {
        AgentDialog dialog(dir.File("Kestrel.exe"));
        dialog.prompts().SetUnattended(true);
        dialog.OnInitDialog();
        ASSERT_TRUE(
            dialog.PumpUntil([&] { return !dialog.run().versionCheck().Running(); }, 15000));
        SendMessageW(dialog.Handle(), WM_COMMAND, IDCANCEL, 0);
        std::string shown;
        HWND owner = nullptr;
        WhenWindowOpens opened(L"#32770", Utf8ToWide("提示").c_str(), [&](HWND box) {
            shown = WindowText(GetDlgItem(box, IDC_MESSAGE));
            owner = GetWindow(box, GW_OWNER);
            PostMessageW(box, WM_CLOSE, 0, 0);
        });
        dialog.run().ArmReminder("Renew the licence");
        EXPECT_TRUE(dialog.PumpUntil([&] { return opened.Seen(); }, 15000));
        EXPECT_TRUE(dialog.PumpUntil(
            [&] { return dialog.windowThread().TimerActive(AgentRun::kRemindTimerId); }, 5000));
        EXPECT_EQ(shown, "Renew the licence");
        EXPECT_EQ(owner, dialog.Handle());
        EXPECT_FALSE(IsWindowVisible(dialog.Handle()));
    }
    Autostart::Unregister();
}

}  // namespace
}  // namespace kestrel
