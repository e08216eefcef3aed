// The host link over a private session bus (the test runs under dbus-run-session): the agent's
// window, a test host window on a connection of its own, and the link between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/HostRequestIntake.h"
#include "agent/pipeline/TaskQueue.h"
#include "platform/CodePage.h"
#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestrel {

// A window that takes every call and never answers: a hung host.
class HungWindow : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrel.Window")
  public slots:
    // With setDelayedReply(true), Qt D-Bus does not send the returned 0 as a reply. No reply ever
    // follows, so each caller waits for its own timeout.
    int CopyData(uint, const QByteArray&) {
        setDelayedReply(true);
        return 0;
    }
};

namespace {

using test::Bytes;
using test::SetText;
using test::Zeroed;
using windowbus::kAgentWindowTitle;
using windowbus::kHostWindowTitle;

// Qt is set up before any connection is made. connectToBus returns the connection already open
// under the same name, so every Connection("test-host") in this file is one bus peer, apart from
// the default session connection that agent_ uses.
QDBusConnection Connection(const char* name) {
    test::QtApp();
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(name));
}

struct Received {
    uint32_t code;
    std::string bytes;
};

class HostLinkTest : public ::testing::Test {
  protected:
    // Order matters here. The log exists before the intake that writes to it, and the intake
    // exists before the agent's window, whose handler forwards each block to intake_->OnCopyData,
    // which may add it to queue_.
    void SetUp() override {
        test::QtApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
        log_ = std::make_unique<DailyLog>(dir_.path());
        intake_ = std::make_unique<HostRequestIntake>(queue_, *log_);
        agent_ = std::make_unique<DbusWindowService>(
            kAgentWindowTitle, [this](uint32_t code, const QByteArray& data) {
                return intake_->OnCopyData(code, data.constData(), data.size());
            });
        std::string error;
        ASSERT_TRUE(agent_->Start(&error)) << error;
    }
    // Members are destroyed in reverse order, which would destroy received_ and receivedLock_
    // while host_ could still be called. Resetting the windows here first prevents that.
    void TearDown() override {
        host_.reset();
        agent_.reset();
    }

    // The test host's window on its own connection; onCall runs for each message it gets.
    void StartHost(std::function<void(uint32_t, const QByteArray&)> onCall = nullptr) {
        // Each message is recorded under receivedLock_ because HostReceived reads from other
        // threads. It is then passed to onCall and answered with 5.
        host_ = std::make_unique<DbusWindowService>(
            kHostWindowTitle,
            [this, onCall](uint32_t code, const QByteArray& data) {
                {
                    std::lock_guard<std::mutex> lock(receivedLock_);
                    received_.push_back({code, data.toStdString()});
                }
                if (onCall) onCall(code, data);
                return 5;
            },
            Connection("test-host"));
        std::string error;
        ASSERT_TRUE(host_->Start(&error)) << error;
    }
    std::vector<Received> HostReceived() {
        std::lock_guard<std::mutex> lock(receivedLock_);
        return received_;
    }

    // The record starts from Zeroed, so its unused bytes are zero and byte comparisons are stable.
    static CardSwipeRecord Swipe(const std::string& card) {
        auto r = Zeroed<CardSwipeRecord>();
        SetText(r.cardNo, card);
        SetText(r.customerName, "Li");
        r.certType = 1;
        SetText(r.certNo, "110101");
        r.swipeTime = 1425637200;
        return r;
    }

    test::TempDir dir_;
    TaskQueue queue_;
    std::unique_ptr<DailyLog> log_;
    std::unique_ptr<HostRequestIntake> intake_;
    std::unique_ptr<DbusWindowService> agent_;
    std::unique_ptr<DbusWindowService> host_;
    std::mutex receivedLock_;
    std::vector<Received> received_;
};

TEST_F(HostLinkTest, SwipeInResultOut) {
    StartHost();
    CopyDataHostLink toAgent(kAgentWindowTitle, Connection("test-host"));
    const CardSwipeRecord swipe = Swipe("6222");
    int reply = -1;
    // The call runs off the main thread, because the windows started there are served by the main
    // thread's event loop while the call waits.
    ASSERT_TRUE(test::OffMainThread<bool>(
        [&] { return toAgent.Call(kCardSwipe, &swipe, sizeof swipe, &reply); }));
    EXPECT_EQ(reply, 0);
    // The reply came only after the swipe was queued, so the count is already 1 when Call returns.
    ASSERT_EQ(queue_.Count(), 1u);  // queued before the host was released
    EXPECT_EQ(FieldText(queue_.WaitAndTake()->cardNo), "6222");

    CopyDataHostLink toHost;  // the agent's link: session bus, THIRD_AGENT_HEART
    auto result = Zeroed<CaptureResultRecord>();
    result.result = 1;
    SetText(result.cardNo, "6222");
    SetText(result.filePath, "/tmp/x.bmp");
    EXPECT_TRUE(toHost.HostPresent());
    ASSERT_TRUE(test::OffMainThread<bool>(
        [&] { return toHost.Send(kCaptureResult, &result, sizeof result); }));
    const auto got = HostReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, kCaptureResult);
    // The host got exactly the record's bytes, with nothing added or cut on the way.
    EXPECT_EQ(got[0].bytes, Bytes(result));
}

TEST_F(HostLinkTest, MissingHostGetsNothing) {
    CopyDataHostLink toHost;
    EXPECT_FALSE(toHost.HostPresent());
    const HeartbeatReplyRecord record{1};
    // No one owns the host's name yet, so Send reports failure. The link finds the window as soon
    // as StartHost registers it.
    EXPECT_FALSE(toHost.Send(kAgentHeartbeat, &record, sizeof record));
    // The window appears later: the link finds it, since it looks the name up for every message.
    StartHost();
    EXPECT_TRUE(test::OffMainThread<bool>(
        [&] { return toHost.Send(kAgentHeartbeat, &record, sizeof record); }));
}

TEST_F(HostLinkTest, ANameWithAnOwnerIsNotTaken) {
    // The second service claims the agent's title on a separate connection, while agent_ already
    // holds that name.
    DbusWindowService second(
        kAgentWindowTitle, [](uint32_t, const QByteArray&) { return 0; },
        Connection("second-agent"));
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("org.kestrel.window.QV_AGENT_SNAP is already owned"), std::string::npos)
        << error;
    // The owner is this same process, so the error carries its pid.
    EXPECT_NE(error.find(std::to_string(getpid())), std::string::npos) << error;
    EXPECT_FALSE(second.Running());
    // The first owner keeps serving.
    CopyDataHostLink toAgent(kAgentWindowTitle, Connection("test-host"));
    const CardSwipeRecord swipe = Swipe("1");
    EXPECT_TRUE(
        test::OffMainThread<bool>([&] { return toAgent.Send(kCardSwipe, &swipe, sizeof swipe); }));
}

TEST_F(HostLinkTest, CallersOfAnotherUserAreRefused) {
    // A uid one above ours stands for another user. The call is refused and nothing reaches the
    // queue.
    agent_->SetAllowedUserForTesting(getuid() + 1);
    CopyDataHostLink toAgent(kAgentWindowTitle, Connection("test-host"));
    const CardSwipeRecord swipe = Swipe("1");
    EXPECT_FALSE(
        test::OffMainThread<bool>([&] { return toAgent.Send(kCardSwipe, &swipe, sizeof swipe); }));
    EXPECT_EQ(queue_.Count(), 0u);
}

// A host window whose owner runs as another user is no host: nothing is sent to it.
TEST_F(HostLinkTest, HostOfAnotherUserGetsNothing) {
    StartHost();
    CopyDataHostLink toHost;
    // The link compares the uid of the name's owner with the one it expects. While they differ,
    // HostPresent and Send both fail.
    toHost.SetExpectedOwnerForTesting(getuid() + 1);
    const HeartbeatReplyRecord record{1};
    EXPECT_FALSE(test::OffMainThread<bool>([&] { return toHost.HostPresent(); }));
    EXPECT_FALSE(test::OffMainThread<bool>(
        [&] { return toHost.Send(kAgentHeartbeat, &record, sizeof record); }));
    EXPECT_TRUE(HostReceived().empty());
    // The link checks the owner again for each message, so once the real effective uid is expected
    // the same link delivers.
    toHost.SetExpectedOwnerForTesting(geteuid());
    EXPECT_TRUE(test::OffMainThread<bool>(
        [&] { return toHost.Send(kAgentHeartbeat, &record, sizeof record); }));
    EXPECT_EQ(HostReceived().size(), 1u);
}

// The agent's window thread sends to the host; the host, while handling it, sends a card swipe
// back to the agent. The window thread must serve that swipe while it waits.
TEST_F(HostLinkTest, SendOnTheWindowThreadServesTheHostsCallBack) {
    // This link is on the "test-host" connection, the same one the host's window uses, so the call
    // back leaves from inside the host's handler.
    CopyDataHostLink hostToAgent(kAgentWindowTitle, Connection("test-host"));
    std::atomic<bool> callBackDelivered{false};
    StartHost([&](uint32_t code, const QByteArray&) {
        if (code != kCaptureResult) return;
        const CardSwipeRecord swipe = Swipe("callback");
        callBackDelivered = hostToAgent.Send(kCardSwipe, &swipe, sizeof swipe);
    });
    CopyDataHostLink toHost;
    auto result = Zeroed<CaptureResultRecord>();
    QElapsedTimer clock;
    clock.start();
    // The main thread blocks here while the agent's window, served on this same thread, must
    // answer the host's swipe. If Send did not serve incoming calls while it waits, each side
    // would wait on the other until a timeout.
    EXPECT_TRUE(toHost.Send(kCaptureResult, &result, sizeof result));  // on the window thread
    // A time under ten seconds shows that the answer ended the wait, not a long timeout.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(callBackDelivered);
    ASSERT_EQ(queue_.Count(), 1u);
    EXPECT_EQ(FieldText(queue_.WaitAndTake()->cardNo), "callback");
}

TEST_F(HostLinkTest, AHungHostCostsOneTimeoutNotTheThread) {
    QDBusConnection hung = Connection("hung-host");
    HungWindow window;
    ASSERT_TRUE(hung.registerObject("/", &window, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(hung.registerService(windowbus::BusNameFor(kHostWindowTitle)));

    // A link to the host's title with a 300 ms timeout.
    CopyDataHostLink toHost(kHostWindowTitle, QDBusConnection::sessionBus(), 300);
    const HeartbeatReplyRecord record{1};
    QElapsedTimer clock;
    clock.start();
    // The send fails after the timeout on the main thread, and again off it. Both together stay
    // far under ten seconds.
    EXPECT_FALSE(toHost.Send(kAgentHeartbeat, &record, sizeof record));  // window thread
    EXPECT_FALSE(test::OffMainThread<bool>(
        [&] { return toHost.Send(kAgentHeartbeat, &record, sizeof record); }));
    EXPECT_LT(clock.elapsed(), 10000);

    // The named connection outlives the test, so the name and the object are released before
    // window is destroyed. Later tests therefore find no hung host.
    hung.unregisterService(windowbus::BusNameFor(kHostWindowTitle));
    hung.unregisterObject("/");
}

TEST_F(HostLinkTest, SendsFromManyThreadsAtOnce) {
    StartHost();
    CopyDataHostLink toHost;
    constexpr int kThreads = 4, kEach = 50;
    std::atomic<int> delivered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto r = Zeroed<VideoRecord>();
                // t * 1000 + i makes each record distinct; for example, thread 2's tenth send
                // carries 2009.
                r.requestId = t * 1000 + i;
                if (toHost.Send(kVideoResult, &r, sizeof r)) ++delivered;
            }
        });
    }
    // The main thread waits instead of joining, so it keeps running the event loop in which the
    // host handles the sends. Joining first would leave them unserved.
    EXPECT_TRUE(test::WaitUntil([&] { return delivered == kThreads * kEach; }, 60000));
    for (auto& s : senders) s.join();
    EXPECT_EQ(HostReceived().size(), static_cast<size_t>(kThreads * kEach));
}

// Bad blocks over the bus, then a burst of swipes ten times the queue's capacity, with no worker:
// every call is answered, the queue fills with the first requests in order and grows no
// further, and each request beyond it leaves a Warning line.
TEST_F(HostLinkTest, MalformedBlocksAndABurstOverTheBus) {
    // These are raw method calls that bypass CopyDataHostLink, so any code and any block length
    // can be sent.
    QDBusConnection hostBus = Connection("test-host");
    auto call = [&](uint32_t code, const QByteArray& data) {
        QDBusMessage m = QDBusMessage::createMethodCall(windowbus::BusNameFor(kAgentWindowTitle),
                                                        "/", "org.kestrel.Window", "CopyData");
        m << code << data;
        // A ReplyMessage means the agent answered rather than returning an error, whatever the
        // block held.
        return hostBus.call(m, QDBus::Block).type() == QDBusMessage::ReplyMessage;
    };
    const std::string full = Bytes(Swipe("full"));
    constexpr int kBurst = 10000;
    const bool allAnswered = test::OffMainThread<bool>(
        [&] {
            bool ok = call(kCardSwipe, QByteArray());             // empty
            ok &= call(kCardSwipe, QByteArray(full.data(), 30));  // short
            ok &=
                call(kCardSwipe, QByteArray::fromStdString(full + std::string(500, 'x')));  // long
            ok &= call(2054, QByteArray::fromStdString(full));  // unknown
            ok &= call(kVideoRequest, QByteArray(3, '\x01'));   // short
            // The loop stops at the first call that gets no answer. The 300000 ms bound below
            // covers all 10000 blocking calls.
            for (int i = 0; i < kBurst && ok; ++i) {
                const std::string b = Bytes(Swipe("N" + std::to_string(i)));
                ok &= call(kCardSwipe, QByteArray::fromStdString(b));
            }
            return ok;
        },
        300000);
    ASSERT_TRUE(allAnswered);
    const uint32_t capacity = TaskQueue::kMaxQueuedTasks;
    ASSERT_EQ(queue_.Count(), capacity);
    // Four entries come from the malformed blocks: the empty, short and long swipes and the short
    // video request. The unknown code 2054 adds none.
    EXPECT_EQ(FieldText(queue_.WaitAndTake()->cardNo), "");
    EXPECT_EQ(FieldText(queue_.WaitAndTake()->cardNo), "full");
    EXPECT_EQ(FieldText(queue_.WaitAndTake()->certNo), "110101");
    // The three 0x01 bytes of the short video request read as 0x010101 in this field.
    EXPECT_EQ(queue_.WaitAndTake()->certType, 0x010101);
    // The burst fills the rest of the queue in send order, from N0 up to N(capacity-5).
    for (uint32_t i = 0; i < capacity - 4; ++i) {
        ASSERT_EQ(FieldText(queue_.WaitAndTake()->cardNo), "N" + std::to_string(i));
    }
    // The text of the Warning line for a refused request, converted by Ansi to the bytes the log
    // holds.
    const std::string refusal = Ansi("任务队列已满");
    size_t refusals = 0;
    for (const std::string& line : test::ReadLines(log_->CurrentPath())) {
        if (line.find(refusal) != std::string::npos) ++refusals;
    }
    // Each burst swipe beyond those queued leaves one line. With a capacity of 1000, 996 swipes
    // are queued and 9004 refused.
    EXPECT_EQ(refusals, kBurst - (capacity - 4));
}

}  // namespace
}  // namespace kestrel

#include "HostLinkTest.moc"
