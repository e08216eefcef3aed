#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <vector>

#include "platform/linux/QueuedCalls.h"

namespace kestrel {
namespace {

// Calls posted from many threads run on the object's thread, each once, in each poster's order;
// run under the thread sanitizer, this also shows the hand-off is one it can see.
TEST(QueuedCallsTest, CallsFromManyThreadsRunOnceEachInOrderOnTheObjectsThread) {
    int argc = 1;
    char name[] = "queued_calls_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QueuedCalls calls;

    constexpr int kPosters = 4;
    constexpr int kCallsEach = 200;
    std::vector<std::vector<int>> seen(kPosters);  // written only on the object's thread
    bool offThread = false;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCallsEach; ++i) {
                calls.Post([&, p, i] {
                    if (QThread::currentThread() != app.thread()) offThread = true;
                    seen[p].push_back(i);
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    calls.Post([&] { app.quit(); });
    app.exec();

    EXPECT_FALSE(offThread);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kCallsEach));
        for (int i = 0; i < kCallsEach; ++i) EXPECT_EQ(seen[p][i], i);
    }
}

TEST(QueuedCallsTest, CallsStillQueuedWhenTheObjectGoesAreDropped) {
    int argc = 1;
    char name[] = "queued_calls_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool ran = false;
    {
        QueuedCalls calls;
        calls.Post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrel
