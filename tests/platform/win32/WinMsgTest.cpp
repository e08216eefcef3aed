// Window messages posted by libraries, as real PostMessage to message-only windows: the handler
// runs on the registering thread, later; unregistering drops what is still queued.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/WinMsg.h"
#include "platform/win32/Win32Window.h"

namespace {

// One delivery as the handler saw it, plus the thread it ran on, so the tests can compare that
// thread with the one that registered the window.
struct Seen {
    uint32_t window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    DWORD thread;
};

// Passed as the registration context and handed back unchanged to Record on every delivery; seen
// keeps deliveries in arrival order.
struct Recorder {
    std::vector<Seen> seen;
    bool unregisterInside = false;
};

// Has the registry's handler signature; context is the Recorder given to kwin_register_window.
// With unregisterInside set, it unregisters the window during its own dispatch and expects 1, so
// it must only run once for that window.
void Record(void* context, uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto* recorder = static_cast<Recorder*>(context);
    recorder->seen.push_back({window, message, wparam, lparam, GetCurrentThreadId()});
    if (recorder->unregisterInside) {
        EXPECT_EQ(kwin_unregister_window(window), 1);
    }
}

// The predicate never holds, so this dispatches this thread's messages for the whole ms timeout.
void Pump(int ms) {
    kestrel::Win32Window::PumpUntil([] { return false; }, ms);
}

TEST(Win32WinMsgTest, APostFromALibraryThreadRunsOnTheWindowsThread) {
    Recorder recorder;
    const uint32_t w = kwin_register_window(&Record, &recorder);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(kwin_window_exists(w), 1);
    int posted = 0;
    // The post is made and joined on another thread before anything is checked; nothing can be
    // recorded yet because only pumping on this thread delivers it.
    std::thread library([&] { posted = kwin_post_message(w, 5681, 7 | (3u << 16), -5); });
    library.join();
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(recorder.seen.empty());  // not on the posting thread
    ASSERT_TRUE(kestrel::Win32Window::PumpUntil([&] { return !recorder.seen.empty(); }, 5000));
    const Seen& s = recorder.seen[0];
    EXPECT_EQ(s.window, w);
    EXPECT_EQ(s.message, 5681u);
    // 7 | (3 << 16) is 196615: a low and a high half both set, to show wparam arrives whole.
    EXPECT_EQ(s.wparam, 7u | (3u << 16));
    // A negative lparam checks that the signed value survives the round trip.
    EXPECT_EQ(s.lparam, -5);
    EXPECT_EQ(s.thread, GetCurrentThreadId());
    EXPECT_EQ(kwin_unregister_window(w), 1);
}

TEST(Win32WinMsgTest, AnUnregisteredWindowDropsWhatIsQueuedAndTakesNoMore) {
    Recorder recorder;
    const uint32_t w = kwin_register_window(&Record, &recorder);
    // Posted and then unregistered before any pumping, so the message is still queued when the
    // window goes.
    ASSERT_EQ(kwin_post_message(w, 5681, 19, 1234), 1);
    EXPECT_EQ(kwin_unregister_window(w), 1);
    Pump(50);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(kwin_window_exists(w), 0);
    // Once unregistered the id is dead for posting and for a second unregister; a null handler is
    // refused at registration with 0.
    EXPECT_EQ(kwin_post_message(w, 5681, 19, 1), 0);
    EXPECT_EQ(kwin_unregister_window(w), 0);
    EXPECT_EQ(kwin_register_window(nullptr, nullptr), 0u);
}

TEST(Win32WinMsgTest, OnlyTheApplicationsMessagesOnlyToItsOwnWindows) {
    Recorder recorder;
    const uint32_t w = kwin_register_window(&Record, &recorder);
    // System messages and a value from the registered-message range are refused; only the WM_USER
    // post is accepted, and it is the single delivery awaited below.
    EXPECT_EQ(kwin_post_message(w, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(kwin_post_message(w, WM_TIMER, 1, 0), 0);
    EXPECT_EQ(kwin_post_message(w, 0xC000, 0, 0), 0);
    EXPECT_EQ(kwin_post_message(w, WM_USER, 0, 0), 1);
    // A window that is not the registry's is no target, whatever its handle.
    auto other = kestrel::Win32Window::Create(L"KESTREL_TEST_NOT_A_MESSAGE_WINDOW");
    ASSERT_NE(other, nullptr);
    // A real window's handle, narrowed to a 32-bit id, that was never registered: every call must
    // treat it as unknown.
    const auto otherId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other->Handle()));
    EXPECT_EQ(kwin_window_exists(otherId), 0);
    EXPECT_EQ(kwin_post_message(otherId, 5681, 0, 0), 0);
    EXPECT_EQ(kwin_unregister_window(otherId), 0);
    EXPECT_EQ(kwin_window_exists(0), 0);

    // Unregistering belongs to the window's own thread.
    int fromElsewhere = -1;
    // Unregistering from another thread returns 0 and leaves the window alive and still
    // delivering.
    std::thread([&] { fromElsewhere = kwin_unregister_window(w); }).join();
    EXPECT_EQ(fromElsewhere, 0);
    EXPECT_EQ(kwin_window_exists(w), 1);
    ASSERT_TRUE(kestrel::Win32Window::PumpUntil([&] { return recorder.seen.size() == 1; }, 5000));
    EXPECT_EQ(kwin_unregister_window(w), 1);
}

TEST(Win32WinMsgTest, AHandlerMayUnregisterItsOwnWindow) {
    Recorder recorder;
    recorder.unregisterInside = true;
    const uint32_t w = kwin_register_window(&Record, &recorder);
    ASSERT_EQ(kwin_post_message(w, 5681, 8, 0), 1);
    ASSERT_EQ(kwin_post_message(w, 5681, 9, 0), 1);
    // Both posts are queued; the first delivery unregisters the window, so the second is dropped
    // and exactly one is recorded.
    Pump(100);
    ASSERT_EQ(recorder.seen.size(), 1u);  // the second died with the window
    EXPECT_EQ(kwin_window_exists(w), 0);
}

TEST(Win32WinMsgTest, PostsFromManyThreadsArriveInTheOrderEachThreadPostedThem) {
    Recorder recorder;
    const uint32_t w = kwin_register_window(&Record, &recorder);
    // 4 threads of 500 posts make 2000 deliveries; wparam carries the thread index and lparam that
    // thread's sequence number.
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([w, t] {
            // A failed ASSERT here only leaves this thread's lambda, so that thread stops posting.
            for (int i = 0; i < kEach; ++i) ASSERT_EQ(kwin_post_message(w, 5681, t, i), 1);
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(kestrel::Win32Window::PumpUntil(
        [&] { return recorder.seen.size() == kThreads * kEach; }, 20000));
    std::vector<intptr_t> next(kThreads, 0);
    // next[t] expects 0, 1, 2, … for each thread: posts from different threads may interleave, but
    // each thread's own must arrive in the order it made them.
    for (const Seen& s : recorder.seen) ASSERT_EQ(s.lparam, next[s.wparam]++);
    EXPECT_EQ(kwin_unregister_window(w), 1);
}

}  // namespace
