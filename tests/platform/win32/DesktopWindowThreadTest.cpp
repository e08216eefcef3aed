// The window thread on a real Win32 window: posted work from other threads, window timers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/Timing.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"

namespace kestrel {
namespace {

// This test thread creates the window, so it is also the window thread: posted work and WM_TIMER
// only run while it pumps, here through Win32Window::PumpUntil. Every firing is counted under its
// id in fired_ before onTimer_, if set, is called.
class DesktopWindowThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        window_ = Win32Window::Create(L"KESTREL_TEST_WINDOW_THREAD", &error);
        ASSERT_NE(window_, nullptr) << error;
        thread_ = std::make_unique<DesktopWindowThread>(*window_);
        thread_->SetTimerHandler([this](uint32_t id) {
            ++fired_[id];
            if (onTimer_) onTimer_(id);
        });
    }
    // Released in reverse order of creation: the thread object was built on *window_, so it goes
    // first.
    void TearDown() override {
        thread_.reset();
        window_.reset();
    }

    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<DesktopWindowThread> thread_;
    // operator[] makes a zero entry for an id not yet fired, so fired_[7] reads 0 before the first
    // firing.
    std::map<uint32_t, int> fired_;
    // Empty unless a test sets it; the handler checks it before calling.
    std::function<void(uint32_t)> onTimer_;
};

TEST_F(DesktopWindowThreadTest, WorkPostedFromOtherThreadsRunsOnTheWindowThreadInOrder) {
    const DWORD windowThread = GetCurrentThreadId();
    constexpr int kThreads = 4, kEach = 2000;  // far beyond what one message queue may hold
    // Each poster's work appends only to its own vector, and only on the window thread, so no lock
    // is needed. The order inside a vector shows whether one poster's work ran in posting order.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> wrongThread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is taken by value because the loop variable moves on before the poster runs.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // t and i by value; seen and wrongThread by reference, which stay alive because
                // the test pumps until all 8000 have run.
                thread_->Post([&, t, i] {
                    if (GetCurrentThreadId() != windowThread) ++wrongThread;
                    seen[t].push_back(i);
                });
            }
        });
    }
    // The window thread is blocked in join here, so none of the work can run before every post has
    // been made.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(Win32Window::PumpUntil(
        [&] {
            size_t total = 0;
            for (const auto& s : seen) total += s.size();
            // No poster posts more than 2000, so a total of 8000 means each vector holds exactly
            // 2000 and s[i] below stays in range.
            return total == kThreads * kEach;
        },
        20000));
    EXPECT_EQ(wrongThread, 0);
    for (const auto& s : seen) {
        // ASSERT ends the test at the first mismatch rather than reporting up to 8000 of them.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(s[i], i);
    }
}

TEST_F(DesktopWindowThreadTest, PostedWorkMayPostMoreAndIsDroppedWithTheThread) {
    int ran = 0;
    thread_->Post([&] {
        ++ran;
        // Posting from inside posted work; ran reaches 2 only once the inner post has also run.
        thread_->Post([&] { ++ran; });
    });
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return ran == 2; }, 5000));

    bool late = false;
    thread_->Post([&] { late = true; });
    thread_.reset();  // before the window thread got to it
    // Any message left for the dropped work is delivered during these 100 ms; the work must still
    // not run.
    Win32Window::PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(late);
}

TEST_F(DesktopWindowThreadTest, TimersFireRepeatedlyUntilStoppedUnderTheAgentsIds) {
    EXPECT_FALSE(thread_->StartTimer(0, 10));  // 0 is no window timer id
    // Ids are the caller's own; 1000 and 7 run side by side at 20 ms.
    ASSERT_TRUE(thread_->StartTimer(1000, 20));
    ASSERT_TRUE(thread_->StartTimer(7, 20));
    EXPECT_TRUE(thread_->TimerActive(1000));
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return fired_[1000] >= 3 && fired_[7] >= 3; }, 5000));

    // Stopped from inside its own handler: it never fires again, even from a WM_TIMER already
    // in the queue.
    onTimer_ = [&](uint32_t id) {
        if (id == 7) thread_->StopTimer(7);
    };
    // Wait until the stop has taken effect before taking the count.
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return !thread_->TimerActive(7); }, 5000));
    const int sevenAtStop = fired_[7];
    // 200 ms is ten periods of 20 ms, enough for any queued or new firing of timer 7 to show.
    Win32Window::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(fired_[7], sevenAtStop);
    // Timer 1000 kept firing meanwhile, so stopping 7 left the other timer running.
    EXPECT_GT(fired_[1000], 3);

    thread_->StopTimer(1000);
    thread_->StopTimer(12345);  // unknown: nothing
    EXPECT_FALSE(thread_->TimerActive(1000));
    const int thousandAtStop = fired_[1000];
    // 100 ms is five periods of timer 1000.
    Win32Window::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(fired_[1000], thousandAtStop);
}

TEST_F(DesktopWindowThreadTest, StartingARunningTimerRestartsItWithTheNewPeriod) {
    ASSERT_TRUE(thread_->StartTimer(2, 60000));
    // Restarting the same id replaces the 60 s period; two firings within 3 s are only possible at
    // the new 10 ms period.
    ASSERT_TRUE(thread_->StartTimer(2, 10));
    EXPECT_TRUE(Win32Window::PumpUntil([&] { return fired_[2] >= 2; }, 3000));
}

// The agent's periods come from its time constants, which tests scale down: a minute's reminder
// timer fires within milliseconds.
TEST_F(DesktopWindowThreadTest, TheAgentsScaledPeriodsDriveTheWindowTimers) {
    timing::SetScale(2000);
    const auto period = timing::Scaled(timing::kRemindFirstDelayMs);
    // The scale is put back before the ASSERT below, which would return early on failure and leave
    // it scaled for later tests.
    timing::SetScale(1);
    ASSERT_EQ(period.count(), 30);
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(thread_->StartTimer(1000, static_cast<int>(period.count())));
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return fired_[1000] >= 2; }, 5000));
    // Two firings at 30 ms need at least 60 ms; 20 ms is allowed off that, so the bound is 40 ms.
    EXPECT_GE(GetTickCount64() - start, 2 * 30u - 20u);  // the system's tick is coarse
}

TEST_F(DesktopWindowThreadTest, TimersAreStartedOnlyOnTheWindowThread) {
    // Starts true so that a StartTimer call that never wrote a result cannot pass.
    bool started = true;
    std::thread other([&] { started = thread_->StartTimer(3, 10); });
    other.join();
    EXPECT_FALSE(started);
    EXPECT_FALSE(thread_->TimerActive(3));
}

// Create refuses a title another window already holds and says so in error; once the holder is
// destroyed, the title can be used again.
TEST(Win32WindowTest, ATitleHeldByAnotherWindowIsNotTaken) {
    std::string error;
    auto first = Win32Window::Create(L"KESTREL_TEST_TITLE", &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(Win32Window::Create(L"KESTREL_TEST_TITLE", &error), nullptr);
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    // The failed Create left the first window as the one holding the title.
    EXPECT_EQ(FindWindowW(nullptr, L"KESTREL_TEST_TITLE"), first->Handle());
    first.reset();
    EXPECT_EQ(FindWindowW(nullptr, L"KESTREL_TEST_TITLE"), nullptr);
    EXPECT_NE(Win32Window::Create(L"KESTREL_TEST_TITLE", &error), nullptr) << error;
}

// A dialog made from its template, as the main window is: attached, it takes posted work, timers
// and host messages through the same handlers; the rest still reaches its dialog procedure.
struct DialogCounts {
    int own = 0;       // WM_APP + 5, the dialog's own message
    int copyData = 0;  // WM_COPYDATA that reached the dialog procedure
};

// counts arrives as lParam of WM_INITDIALOG and is kept in DWLP_USER. Until then, or when made
// with a null counts, every message returns FALSE for default handling. Only the two counted
// messages are reported handled.
INT_PTR CALLBACK CountingDialog(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    auto* counts = reinterpret_cast<DialogCounts*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (counts == nullptr) return FALSE;
    if (message == WM_APP + 5) ++counts->own;
    if (message == WM_COPYDATA) ++counts->copyData;
    return message == WM_APP + 5 || message == WM_COPYDATA;
}

HWND MakeDialog(const wchar_t* title, DialogCounts* counts) {
    // The template must be DWORD-aligned. The 18-byte header takes 9 of the 64 words and the menu
    // and class words 2 more, leaving 53 for the title and its zero, which the zeroed buffer
    // supplies.
    alignas(DWORD) WORD buffer[64] = {};
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(buffer);
    dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog->cx = 100;
    dialog->cy = 50;
    WORD* after = reinterpret_cast<WORD*>(dialog + 1);
    after += 2;  // no menu, the standard dialog class
    for (const wchar_t* c = title; *c != L'\0'; ++c) *after++ = static_cast<WORD>(*c);
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog, nullptr, &CountingDialog,
                                      reinterpret_cast<LPARAM>(counts));
}

TEST(Win32WindowTest, AnAttachedDialogServesTheHandlersFirstAndGetsItsMessagesBack) {
    DialogCounts counts;
    HWND dialog = MakeDialog(L"KESTREL_TEST_DIALOG", &counts);
    ASSERT_NE(dialog, nullptr);
    std::string error;
    auto window = Win32Window::Attach(dialog, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_EQ(window->Handle(), dialog);
    EXPECT_EQ(Win32Window::Attach(dialog, &error), nullptr);  // once only

    int copyData = 0;
    // Handling WM_COPYDATA here, with result 1, keeps it from the dialog procedure, as the counts
    // below show.
    window->AddHandler([&](UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_COPYDATA) return false;
        ++copyData;
        *result = 1;
        return true;
    });
    auto thread = std::make_unique<DesktopWindowThread>(*window);
    int fired = 0;
    bool ran = false;
    thread->SetTimerHandler([&](uint32_t) { ++fired; });
    ASSERT_TRUE(thread->StartTimer(1, 10));
    thread->Post([&] { ran = true; });
    EXPECT_TRUE(Win32Window::PumpUntil([&] { return ran && fired >= 2; }, 5000));

    COPYDATASTRUCT data{2053, 0, nullptr};
    SendMessageW(dialog, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    // No handler takes WM_APP + 5, so it goes on to CountingDialog.
    SendMessageW(dialog, WM_APP + 5, 0, 0);
    EXPECT_EQ(copyData, 1);
    EXPECT_EQ(counts.copyData, 0);
    EXPECT_EQ(counts.own, 1);

    thread.reset();
    window.reset();
    EXPECT_TRUE(IsWindow(dialog));  // still its maker's
    // Once detached, WM_COPYDATA reaches the dialog procedure instead of the handler.
    SendMessageW(dialog, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(copyData, 1);
    EXPECT_EQ(counts.copyData, 1);

    // Destroyed by its maker while attached: the object lets go of it.
    window = Win32Window::Attach(dialog, &error);
    ASSERT_NE(window, nullptr) << error;
    DestroyWindow(dialog);
    EXPECT_EQ(window->Handle(), nullptr);
    window.reset();

    // A window of another thread cannot be attached.
    std::atomic<HWND> elsewhere{nullptr};
    std::atomic<bool> done{false};
    // The other thread stays alive until done is set, because a window is destroyed when the
    // thread that made it ends.
    std::thread other([&] {
        elsewhere = MakeDialog(L"KESTREL_TEST_DIALOG_ELSEWHERE", nullptr);
        while (!done) Sleep(5);
    });
    while (elsewhere == nullptr) Sleep(5);
    EXPECT_TRUE(IsWindow(elsewhere));
    EXPECT_EQ(Win32Window::Attach(elsewhere, &error), nullptr);
    EXPECT_EQ(error, "not a window of this thread");
    done = true;
    other.join();
}

}  // namespace
}  // namespace kestrel
