// The window-message registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/WinMsg.h"

namespace kestrel::test {
namespace {

// State shared by the test and the handler. The fields are atomic because in
// ManyThreadsPostConcurrently the handler runs on eight poster threads at once. sleepMs keeps a
// handler busy so that unregistering can be seen to wait, and unregisterSelf makes the handler
// unregister its own window from inside the call.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<uintptr_t> lastW{0};
    std::atomic<intptr_t> lastL{0};
    std::atomic<int> sleepMs{0};
    std::atomic<bool> unregisterSelf{false};
};

// context is the Counter given at registration. calls is counted last, so a caller that sees it go
// up knows the whole handler, sleep included, has finished.
void CountingHandler(void* context, uint32_t window, uint32_t message, uintptr_t wparam,
                     intptr_t lparam) {
    auto* c = static_cast<Counter*>(context);
    if (c->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c->sleepMs.load()));
    c->lastW = wparam;
    c->lastL = lparam;
    if (c->unregisterSelf) {
        EXPECT_EQ(kwin_unregister_window(window), 1);
    }
    ++c->calls;
}

TEST(WinMsgTest, PostReachesTheWindowUntilItIsUnregistered) {
    Counter counter;
    const uint32_t w = kwin_register_window(CountingHandler, &counter);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(kwin_window_exists(w), 1);
    // The handler has already run when post returns: calls is checked straight after. The wparam 7
    // | (3 << 16) = 196615 shows that both 16-bit halves arrive.
    EXPECT_EQ(kwin_post_message(w, 5681, 7 | (3u << 16), -5), 1);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastW, 7u | (3u << 16));
    EXPECT_EQ(counter.lastL, -5);
    EXPECT_EQ(kwin_unregister_window(w), 1);
    // Once unregistered, the id takes no posts and cannot be unregistered again: both calls return
    // 0.
    EXPECT_EQ(kwin_post_message(w, 5681, 0, 0), 0);
    EXPECT_EQ(kwin_unregister_window(w), 0);
    EXPECT_EQ(counter.calls, 1);

    const uint32_t next = kwin_register_window(CountingHandler, &counter);
    EXPECT_NE(next, w) << "ids are not reused";
    EXPECT_EQ(kwin_register_window(nullptr, nullptr), 0u);
    kwin_unregister_window(next);
}

TEST(WinMsgTest, UnregisterWaitsForRunningHandlersButNotForItself) {
    Counter counter;
    counter.sleepMs = 200;
    const uint32_t w = kwin_register_window(CountingHandler, &counter);
    std::thread poster([w] { kwin_post_message(w, 1, 0, 0); });
    // 50 ms into the handler's 200 ms sleep, so the unregister below starts while the handler is
    // still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handler is asleep now
    kwin_unregister_window(w);
    EXPECT_EQ(counter.calls, 1) << "the running handler finished before unregister returned";
    poster.join();

    Counter self;
    self.unregisterSelf = true;
    const uint32_t s = kwin_register_window(CountingHandler, &self);
    // A handler that unregisters its own window does not wait for itself: the post returns 1 and
    // the window is gone.
    EXPECT_EQ(kwin_post_message(s, 1, 0, 0), 1);
    EXPECT_EQ(kwin_window_exists(s), 0);
}

TEST(WinMsgTest, ManyThreadsPostConcurrently) {
    Counter counter;
    const uint32_t w = kwin_register_window(CountingHandler, &counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([w] {
            for (int i = 0; i < 1000; ++i) kwin_post_message(w, 1, i, i);
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads × 1000 posts = 8000. Each post runs the handler before it returns, so after the
    // joins the count is exact.
    EXPECT_EQ(counter.calls, 8000);
    kwin_unregister_window(w);
}

}  // namespace
}  // namespace kestrel::test
