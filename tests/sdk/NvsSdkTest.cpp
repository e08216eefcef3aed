// NVSSDK stand-in against recorder-sim; notifications through the window-message registry.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/WinMsg.h"
#include "sdk/nvs/NVSSDK.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tests/sdk/WindowOwnerThread.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

// One posted window message, unpacked the way TestWindow::Handle reads it. A default-constructed
// one, with code 0, stands for "nothing arrived".
struct Notification {
    uint32_t message = 0;
    uint16_t code = 0;
    uint16_t status = 0;
    std::string identity;  // codes 7 and 8
    int32_t id = 0;        // logon id (7, 8) or transfer id (19, 29)
};

// The agent's main window, on a window thread of its own: records each message as its handler
// would read it.
class TestWindow {
  public:
    // thread_ is declared last, so the mutex, condition variable and queue already exist when the
    // window thread registers the handler. The stop lambda unregisters the window on that same
    // thread.
    TestWindow()
        : thread_([this] { id_ = kwin_register_window(&TestWindow::Handle, this); },
                  [this] { kwin_unregister_window(id_); }) {}
    uint32_t id() const { return id_; }

    // The next notification, or one with code 0 after timeoutMs.
    Notification Next(int timeoutMs) {
        // Waiting with a predicate copes with spurious wake-ups and returns at once when a message
        // was queued before the call.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !queue_.empty(); });
        // On time-out the caller gets code 0. The BrokenTransfer test reads that as "no
        // notification was posted".
        if (queue_.empty()) return {};
        Notification n = queue_.front();
        queue_.pop_front();
        return n;
    }
    // Counts the queued notifications without consuming any. The tests use it to check that
    // nothing was posted.
    size_t Pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

  private:
    // Runs on the window thread. The low 16 bits of wparam are the code and the high 16 bits are
    // the status, so wparam 0x00020007 gives code 7 with status 2.
    static void Handle(void* context, uint32_t window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam) {
        auto* self = static_cast<TestWindow*>(context);
        Notification n;
        n.message = message;
        n.code = static_cast<uint16_t>(wparam & 0xFFFF);
        n.status = static_cast<uint16_t>(wparam >> 16);
        // For logon and receive-ready codes, lparam points to a record. Its identity and logon id
        // are copied here, before the handler returns, so the queue holds no pointer into that
        // record.
        if (n.code == NVS_NOTIFY_LOGON || n.code == NVS_NOTIFY_RECV_READY) {
            const auto* record = reinterpret_cast<const NvsNotifyRecord*>(lparam);
            n.identity = record->identity;
            n.id = *record->logonId;
        } else {
            // For every other code, lparam itself is the id, such as the transfer id of a finished
            // download.
            n.id = static_cast<int32_t>(lparam);
        }
        // The lock is taken only after the Notification is built, and all waiters are woken
        // because Next re-checks the queue.
        std::lock_guard lock(self->mutex_);
        self->queue_.push_back(n);
        self->changed_.notify_all();
    }

    uint32_t id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Notification> queue_;
    WindowOwnerThread thread_;  // last: stopped first, while the queue still exists
};

class NvsSdkTest : public ::testing::Test {
  protected:
    // The window is registered for NVS_MESSAGE before Startup, so notifications from every test
    // session go to window_. Cleanup in TearDown ends the session.
    void SetUp() override {
        NetClient_SetMSGHandle(NVS_MESSAGE, window_.id(), 0, 0);
        NetClient_Startup();
    }
    void TearDown() override { NetClient_Cleanup(); }

    // Only starts the logon and returns its id at once. Success or failure arrives later as code
    // 7.
    int32_t Logon(SimulatorHarness& h, const char* password = "80613") {
        return NetClient_Logon("", "127.0.0.1", "admin", password, "", h.port());
    }
    // Logs on and waits for a good code 7.
    int32_t LoggedOn(SimulatorHarness& h) {
        const int32_t id = Logon(h);
        Notification n = window_.Next(5000);
        EXPECT_EQ(n.code, NVS_NOTIFY_LOGON);
        EXPECT_EQ(n.status, 0);
        EXPECT_EQ(n.id, id);
        return id;
    }
    // Fills in a receive request for one channel of a logon. Only logonId and channel vary between
    // tests.
    static NvsClientInfo ClientInfo(int32_t logonId, int32_t channel) {
        NvsClientInfo info{};
        info.logonId = logonId;
        info.channel = channel;
        info.streamKind = 1;
        info.bufferTimeMs = 2000;
        info.bufferFrames = 8;
        info.frameRateLimit = 50;
        info.retryCount = 10;
        return info;
    }

    TestWindow window_;
    TempDir dir_;
};

TEST_F(NvsSdkTest, LogonCompletesAsCodeSevenWithIdentityAndStatus) {
    SimulatorHarness h(OptionsFor(3));
    const int32_t id = Logon(h);
    // Ids from 0 upward are valid; a negative id means the logon could not even start.
    ASSERT_GE(id, 0);
    Notification n = window_.Next(5000);
    EXPECT_EQ(n.message, static_cast<uint32_t>(NVS_MESSAGE));
    EXPECT_EQ(n.code, NVS_NOTIFY_LOGON);
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.identity, "SIMSERIAL-3");
    EXPECT_EQ(n.id, id);
    // The time is applied once on the recorder, and the log line shows it as 2032-01-02 03:04:05.
    EXPECT_EQ(NetClient_SetTime(id, 2032, 1, 2, 3, 4, 5), 0);
    EXPECT_EQ(CountLines(h.Log(), "set time 2032-01-02 03:04:05: ok"), 1);
    EXPECT_EQ(NetClient_Logoff(id), 0);

    struct Case {
        const char* name;
        int family;
        const char* password;
        int logonStatus;
        uint16_t expected;
    };
    // A wrong password and the wrong family (4, where these tests use 3 for a good recorder) map
    // to library statuses. A recorder's own logon status is passed through unchanged as the high
    // half of wparam.
    for (const Case& c : {Case{"wrong password", 3, "bad", 0, NVS_STATUS_PASSWORD},
                          Case{"wrong family", 4, "80613", 0, NVS_STATUS_FAMILY},
                          Case{"recorder's own status", 3, "80613", 4660, 4660}}) {
        SCOPED_TRACE(c.name);
        auto options = OptionsFor(c.family);
        options.logonStatus = c.logonStatus;
        SimulatorHarness sim(options);
        const int32_t other = Logon(sim, c.password);
        ASSERT_GE(other, 0) << "the logon starts; its failure comes as a notification";
        Notification failed = window_.Next(5000);
        EXPECT_EQ(failed.code, NVS_NOTIFY_LOGON);
        EXPECT_EQ(failed.status, c.expected);
        EXPECT_EQ(failed.id, other);
        // A logon whose notification reported failure refuses later calls with -1.
        EXPECT_EQ(NetClient_SetTime(other, 2032, 1, 2, 3, 4, 5), -1);
        // The result is not checked; the call only releases the failed logon's id.
        NetClient_Logoff(other);
    }
}

TEST_F(NvsSdkTest, LateLogonIsNotifiedLateAndUnreachableOneFails) {
    auto options = OptionsFor(3);
    // The recorder answers after 700 ms. Logon must return within 300 ms, and code 7 must come no
    // sooner than 650 ms, which leaves 50 ms of timer slack.
    options.logonDelayMs = 700;
    SimulatorHarness h(options);
    auto start = std::chrono::steady_clock::now();
    const int32_t id = Logon(h);
    EXPECT_LT(ElapsedMs(start), 300) << "Logon only starts the logon";
    Notification n = window_.Next(5000);
    EXPECT_EQ(n.code, NVS_NOTIFY_LOGON);
    EXPECT_EQ(n.status, 0);
    EXPECT_GE(ElapsedMs(start), 650);
    EXPECT_EQ(n.id, id);

    // An unreachable port still yields an id. The connect failure is reported only through code 7
    // with NVS_STATUS_CONNECT.
    const int32_t lost = NetClient_Logon("", "127.0.0.1", "admin", "80613", "", UnusedPort());
    Notification f = window_.Next(5000);
    EXPECT_EQ(f.code, NVS_NOTIFY_LOGON);
    EXPECT_EQ(f.status, NVS_STATUS_CONNECT);
    EXPECT_EQ(f.id, lost);
}

TEST_F(NvsSdkTest, ReceiveConnectionReadyAsCodeEightThenCaptures) {
    SimulatorHarness h(OptionsFor(3));
    const int32_t logon = LoggedOn(h);
    int32_t connection = -1;
    NvsClientInfo info = ClientInfo(logon, 1);
    // A return of 0 means the connection is still being made, and code 8 follows.
    // InstantStreamAndRefusedStream shows a positive return when it is made at once.
    ASSERT_EQ(NetClient_StartRecv(&connection, &info, nullptr), 0);
    Notification n = window_.Next(5000);
    EXPECT_EQ(n.code, NVS_NOTIFY_RECV_READY);
    EXPECT_EQ(n.status, 0);
    // Code 8 carries the logon id and the recorder's identity, not the connection number.
    EXPECT_EQ(n.id, logon);
    EXPECT_EQ(n.identity, "SIMSERIAL-3");
    EXPECT_EQ(NetClient_StartPlay(connection, 0, NvsRect{0, 0, 0, 0}, 0), 0);
    const std::string path = dir_.File("tiandy.bmp");
    ASSERT_GE(NetClient_CaptureBmpPic(connection, path.c_str()), 0);
    BmpInfo bmp = ReadBmp(path);
    EXPECT_TRUE(bmp.valid);
    // 352 is the width set by OptionsFor. Channel 1 in the request appears as "live view channel
    // 2" in the recorder's log.
    EXPECT_EQ(bmp.width, 352);
    EXPECT_NE(h.Log().find("live view channel 2"), std::string::npos);

    // After the logoff the connection is gone.
    NetClient_Logoff(logon);
    // Logoff also closes the logon's receive connections, so capture and play on this connection
    // both fail.
    EXPECT_LT(NetClient_CaptureBmpPic(connection, path.c_str()), 0);
    EXPECT_NE(NetClient_StartPlay(connection, 0, NvsRect{0, 0, 0, 0}, 0), 0);
}

TEST_F(NvsSdkTest, InstantStreamAndRefusedStream) {
    auto options = OptionsFor(3);
    options.instantStream = true;
    SimulatorHarness instant(options);
    int32_t logon = LoggedOn(instant);
    int32_t connection = -1;
    NvsClientInfo info = ClientInfo(logon, 0);
    // With instantStream, StartRecv returns a positive value, play works straight away, and no
    // code 8 is queued.
    EXPECT_GT(NetClient_StartRecv(&connection, &info, nullptr), 0);
    EXPECT_EQ(NetClient_StartPlay(connection, 0, NvsRect{0, 0, 0, 0}, 0), 0);
    EXPECT_EQ(window_.Pending(), 0u) << "no code 8 for a connection made at once";

    options = OptionsFor(3);
    options.refuseLive = true;
    SimulatorHarness refusing(options);
    logon = LoggedOn(refusing);
    info = ClientInfo(logon, 0);
    // A refused stream still returns 0 first. The refusal arrives as code 8 with a nonzero status,
    // after which play fails.
    ASSERT_EQ(NetClient_StartRecv(&connection, &info, nullptr), 0);
    Notification n = window_.Next(5000);
    EXPECT_EQ(n.code, NVS_NOTIFY_RECV_READY);
    EXPECT_NE(n.status, 0);
    EXPECT_NE(NetClient_StartPlay(connection, 0, NvsRect{0, 0, 0, 0}, 0), 0);

    // 9999 is a logon id never issued in this test, so StartRecv fails at once with a negative
    // result.
    info = ClientInfo(9999, 0);
    EXPECT_LT(NetClient_StartRecv(&connection, &info, nullptr), 0);
}

TEST_F(NvsSdkTest, DownloadEndsAsCodeNineteenWithTheTransferId) {
    SimulatorHarness h(OptionsFor(3));
    const int32_t logon = LoggedOn(h);
    // 07:08:00 to 07:08:25 is 25 seconds, and the clip holds 25 frames. Channel 3 here is written
    // to the clip as channel 4.
    NvsTime start{2026, 5, 6, 7, 8, 0};
    NvsTime end{2026, 5, 6, 7, 8, 25};
    int32_t transfer = -1;
    const std::string path = dir_.File("clip.bin");
    ASSERT_EQ(NetClient_NetFileDownloadByTimeSpanEx(&transfer, logon, path.c_str(), 3, &start, &end,
                                                    0, -1, 8),
              0);
    // Code 19 carries the transfer id in lparam, and the file is complete by the time it is
    // posted.
    Notification n = window_.Next(5000);
    EXPECT_EQ(n.code, NVS_NOTIFY_DOWNLOAD_DONE);
    EXPECT_EQ(n.id, transfer);
    ClipInfo clip = ReadClip(path);
    ASSERT_TRUE(clip.valid) << "the file is whole when the end is posted";
    EXPECT_EQ(clip.channel, 4);
    EXPECT_EQ(clip.frames, 25u);
    // Stopping a finished transfer succeeds once; a second stop of the same id fails.
    EXPECT_EQ(NetClient_NetFileStopDownloadFile(transfer), 0);
    EXPECT_NE(NetClient_NetFileStopDownloadFile(transfer), 0);
}

// A broken transfer is not notified: no code reads as the end of a good transfer.
TEST_F(NvsSdkTest, BrokenTransferIsNotNotified) {
    // One run stalls and one drops the connection, both after 3000 bytes of a one-minute clip.
    // Neither may post a completion.
    for (bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "stalled" : "recorder gone");
        auto options = OptionsFor(3);
        (stall ? options.stallAfterBytes : options.dropAfterBytes) = 3000;
        SimulatorHarness h(options);
        const int32_t logon = LoggedOn(h);
        NvsTime start{2026, 5, 6, 7, 8, 0};
        NvsTime end{2026, 5, 6, 7, 9, 0};
        int32_t transfer = -1;
        ASSERT_EQ(NetClient_NetFileDownloadByTimeSpanEx(
                      &transfer, logon, dir_.File("c.bin").c_str(), 0, &start, &end, 0, -1, 8),
                  0);
        Notification n = window_.Next(6000);  // past the 3 s bound of every wait on the recorder
        EXPECT_EQ(n.code, 0);
        // The stop and logoff results are not checked; they only end this run before the next one
        // starts.
        NetClient_NetFileStopDownloadFile(transfer);
        NetClient_Logoff(logon);
    }
}

TEST_F(NvsSdkTest, NothingIsPostedAfterLogoffOrStop) {
    auto options = OptionsFor(3);
    // The 300 ms logon delay keeps the first logon pending when Logoff is called. The 20 KiB/s
    // rate keeps the download running when it is stopped.
    options.logonDelayMs = 300;
    options.rateBytesPerSecond = 20 * 1024;
    SimulatorHarness h(options);
    const int32_t pending = Logon(h);
    // Logoff cancels a logon that has not completed, so its code 7 must never be posted.
    EXPECT_EQ(NetClient_Logoff(pending), 0);

    const int32_t logon = LoggedOn(h);
    NvsTime start{2026, 5, 6, 7, 8, 0};
    NvsTime end{2026, 5, 6, 7, 9, 0};
    int32_t transfer = -1;
    ASSERT_EQ(NetClient_NetFileDownloadByTimeSpanEx(&transfer, logon, dir_.File("c.bin").c_str(), 0,
                                                    &start, &end, 0, -1, 8),
              0);
    // Lets the transfer start before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(NetClient_NetFileStopDownloadFile(transfer), 0);
    // 600 ms is longer than the 300 ms logon delay, so a late code 7 from the cancelled logon, or
    // a code 19 from the stopped transfer, would have been queued by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(window_.Pending(), 0u);
}

}  // namespace
}  // namespace kestrel::test
