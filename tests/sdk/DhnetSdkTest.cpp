// dhnetsdk stand-in against recorder-sim.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "sdk/dhnet/dhnetsdk.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

// What the progress callback saw, as the agent's OnClipProgress would.
struct ProgressLog {
    // Guards every field below; OnProgress writes them on the library's thread while the test
    // thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // One entry per callback, in call order.
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // total, downloaded
    std::vector<std::thread::id> threads;
    int32_t handle = 0;
    bool ended = false;
    // A copy of the file record from the most recent callback.
    DhNetRecordFile lastFile{};
    // When set, OnProgress stops the download from inside its final callback.
    bool stopFromCallback = false;

    // True when the end callback came within ms; false on timeout, which the failure tests rely
    // on.
    bool WaitEnded(int ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended; });
    }
};

// Each call is logged under the mutex first; the stop from inside the callback and the end
// notification come after that lock is released.
void OnProgress(int32_t handle, uint32_t total, uint32_t downloaded, int32_t index,
                DhNetRecordFile file, void* user) {
    auto* log = static_cast<ProgressLog*>(user);
    // The last call carries DHNET_DOWNLOAD_END as downloaded (checked in the download test), and
    // this unsigned comparison counts it as the end.
    bool end = downloaded >= total;  // the agent's test: unsigned
    {
        std::lock_guard lock(log->mutex);
        log->calls.emplace_back(total, downloaded);
        log->threads.push_back(std::this_thread::get_id());
        log->handle = handle;
        log->lastFile = file;
    }
    if (end && log->stopFromCallback) {
        // As the agent does: stop and log out from inside the callback.
        EXPECT_TRUE(DhNet_StopDownload(handle));
    }
    if (end) {
        std::lock_guard lock(log->mutex);
        log->ended = true;
        log->changed.notify_all();
    }
}

class DhnetSdkTest : public ::testing::Test {
  protected:
    // Each test gets a freshly initialised library and leaves it cleaned up.
    void SetUp() override { DhNet_Init(nullptr, nullptr); }
    void TearDown() override { DhNet_Cleanup(); }

    // Supplies local out-parameters for those the caller passes as null; returns the login handle,
    // 0 on failure.
    int32_t Login(SimulatorHarness& h, const char* password = "80613", int32_t* error = nullptr,
                  DhNetDeviceInfo* info = nullptr) {
        DhNetDeviceInfo local;
        int32_t localError = 0;
        return DhNet_Login("127.0.0.1", static_cast<uint16_t>(h.port()), "admin", password,
                           info != nullptr ? info : &local, error != nullptr ? error : &localError);
    }

    // Per-test temporary folder for clips and pictures.
    TempDir dir_;
};

TEST_F(DhnetSdkTest, LoginFillsSerialAndReportsWhyItFailed) {
    SimulatorHarness h(OptionsFor(2));
    DhNetDeviceInfo info;
    // A 0x5A fill means a serial the library fails to write or terminate cannot pass the string
    // comparison.
    std::memset(&info, 0x5A, sizeof info);
    // Starting at 99 means a successful login that leaves error untouched fails the check that it
    // is 0.
    int32_t error = 99;
    const int32_t login = Login(h, "80613", &error, &info);
    ASSERT_NE(login, 0);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(info.serialNumber, "SIMSERIAL-2");
    EXPECT_TRUE(DhNet_Logout(login));

    struct Case {
        const char* name;
        int family;
        const char* password;
        int32_t error;
    };
    // A wrong password on the right recorder, and the right password on a recorder of family 1,
    // each fail with their own error code.
    for (const Case& c : {Case{"wrong password", 2, "nope", DHNET_ERR_PASSWORD},
                          Case{"wrong family", 1, "80613", DHNET_ERR_FAMILY}}) {
        SCOPED_TRACE(c.name);
        SimulatorHarness sim(OptionsFor(c.family));
        EXPECT_EQ(Login(sim, c.password, &error), 0);
        EXPECT_EQ(error, c.error);
    }
    auto start = std::chrono::steady_clock::now();
    DhNetDeviceInfo none;
    // Nothing listens on UnusedPort, so the connect is refused and the login must fail within 1 s.
    EXPECT_EQ(DhNet_Login("127.0.0.1", static_cast<uint16_t>(UnusedPort()), "admin", "80613", &none,
                          &error),
              0);
    EXPECT_EQ(error, DHNET_ERR_CONNECT);
    EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(DhnetSdkTest, LiveViewCaptureAndClock) {
    auto options = OptionsFor(2);
    // The first two captures fail and the third succeeds, matching the three calls below.
    options.failCaptures = 2;
    SimulatorHarness h(options);
    const int32_t login = Login(h);
    ASSERT_NE(login, 0);
    DhNetTime t{2031, 7, 8, 9, 10, 11};
    EXPECT_TRUE(DhNet_SetDeviceTime(login, &t));
    EXPECT_EQ(CountLines(h.Log(), "set time 2031-07-08 09:10:11: ok"), 1);

    // Channels here count from 0: index 4 is a fifth channel on a four-channel recorder, so no
    // view starts; index 0 is logged as "channel 1".
    EXPECT_EQ(DhNet_StartRealPlay(login, 4, 1012), 0) << "channel 5 of 4";
    const int32_t view = DhNet_StartRealPlay(login, 0, 1012);
    ASSERT_NE(view, 0);
    const std::string path = dir_.File("123.bmp");
    EXPECT_FALSE(DhNet_CapturePicture(view, path.c_str()));
    EXPECT_FALSE(DhNet_CapturePicture(view, path.c_str()));
    ASSERT_TRUE(DhNet_CapturePicture(view, path.c_str()));
    BmpInfo bmp = ReadBmp(path);
    EXPECT_TRUE(bmp.valid);
    // The picture size these simulator options give.
    EXPECT_EQ(bmp.width, 352);
    EXPECT_EQ(bmp.height, 288);
    EXPECT_NE(h.Log().find("channel 1"), std::string::npos);
}

TEST_F(DhnetSdkTest, DownloadCallsBackOnALibraryThreadUntilTheWholeFile) {
    auto options = OptionsFor(2);
    // At 300 KiB/s the transfer takes long enough for at least one progress call before the end.
    options.rateBytesPerSecond = 300 * 1024;
    SimulatorHarness h(options);
    const int32_t login = Login(h);
    ProgressLog log;
    log.stopFromCallback = true;
    DhNetTime start{2026, 3, 1, 8, 0, 0};
    DhNetTime end{2026, 3, 1, 8, 0, 40};
    // A longer file already at the path is emptied first: the clip is all it holds afterwards.
    const std::string path = dir_.File("clip.bin");
    // A 4 MiB file is written first; the size check after the transfer then shows it was
    // truncated, not overwritten in place.
    TempDir::Write(path, std::string(4 * 1024 * 1024, 'x'));
    // Channel index 1 reaches the clip as channel 2; the 40-second span gives 40 frames.
    const int32_t handle =
        DhNet_DownloadByTime(login, 1, 0, &start, &end, path.c_str(), OnProgress, &log);
    ASSERT_NE(handle, 0);
    ASSERT_TRUE(log.WaitEnded(10000));

    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.handle, handle);
    ASSERT_GE(log.calls.size(), 2u) << "progress before the end";
    const uint32_t total = log.calls.back().first;
    EXPECT_EQ(log.calls.back().second, DHNET_DOWNLOAD_END);
    // Every call before the last stays below total, so only the last one reads as the end.
    for (size_t i = 0; i + 1 < log.calls.size(); ++i) EXPECT_LT(log.calls[i].second, total);
    // No callback may run on the test thread.
    for (std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(log.lastFile.channel, 1);
    EXPECT_EQ(log.lastFile.sizeBytes, total);
    EXPECT_EQ(log.lastFile.frameCount, 40u);

    ClipInfo clip = ReadClip(path);
    ASSERT_TRUE(clip.valid);
    EXPECT_EQ(clip.channel, 2);
    EXPECT_EQ(clip.frames, 40u);
    EXPECT_EQ(clip.start.hour, 8);
    EXPECT_EQ(TempDir::Read(path).size(), total);

    // Stopped from its own callback: the handle is gone, and logging out afterwards is clean.
    EXPECT_FALSE(DhNet_StopDownload(handle));
    EXPECT_TRUE(DhNet_Logout(login));
}

// A failed transfer makes no last call: nothing reads as the end of a good transfer.
TEST_F(DhnetSdkTest, FailedTransferMakesNoLastCall) {
    for (bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "stalled" : "recorder gone");
        // Each pass sets one fault at 4000 bytes: the conditional picks which field is assigned.
        auto options = OptionsFor(2);
        (stall ? options.stallAfterBytes : options.dropAfterBytes) = 4000;
        SimulatorHarness h(options);
        const int32_t login = Login(h);
        ProgressLog log;
        DhNetTime start{2026, 3, 1, 8, 0, 0};
        DhNetTime end{2026, 3, 1, 8, 1, 0};
        const int32_t handle = DhNet_DownloadByTime(login, 0, 0, &start, &end,
                                                    dir_.File("c.bin").c_str(), OnProgress, &log);
        ASSERT_NE(handle, 0);
        // No end may come, even after waiting past the recorder's bound.
        EXPECT_FALSE(log.WaitEnded(6000));  // past the 3 s bound of every wait on the recorder
        {
            std::lock_guard lock(log.mutex);
            for (const auto& [total, downloaded] : log.calls) EXPECT_LT(downloaded, total);
        }
        // The handle of a failed transfer still has to be stopped, and that stop succeeds.
        EXPECT_TRUE(DhNet_StopDownload(handle));
    }
}

// The destination's last component is never followed and must be a regular file: a FIFO nobody
// reads fails the transfer at once instead of holding its thread, and stopping never waits long.
TEST_F(DhnetSdkTest, DestinationThatIsNotARegularFileFailsWithoutBlocking) {
    SimulatorHarness h(OptionsFor(2));
    const int32_t login = Login(h);
    const std::string victim = dir_.File("victim.txt");
    TempDir::Write(victim, "keep");
    // The victim is read back after the loop to show that no destination wrote through to it.
    const std::vector<std::string> paths = NonRegularDestinations(dir_, victim);
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ProgressLog log;
        DhNetTime start{2026, 3, 1, 8, 0, 0};
        DhNetTime end{2026, 3, 1, 8, 0, 10};
        const int32_t handle =
            DhNet_DownloadByTime(login, 0, 0, &start, &end, path.c_str(), OnProgress, &log);
        ASSERT_NE(handle, 0);
        // The transfer must not report an end; stopping must then return within 1 s and no
        // progress call may have been made.
        EXPECT_FALSE(log.WaitEnded(1000));
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_TRUE(DhNet_StopDownload(handle));
        EXPECT_LT(ElapsedMs(begun), 1000);
        EXPECT_TRUE(log.calls.empty());
    }
    EXPECT_EQ(TempDir::Read(victim), "keep");
}

TEST_F(DhnetSdkTest, StopAndLogoutSilenceTheCallback) {
    auto options = OptionsFor(2);
    // At 20 KiB/s the transfer is still running when the logout comes.
    options.rateBytesPerSecond = 20 * 1024;  // long enough to stop in the middle
    SimulatorHarness h(options);
    const int32_t login = Login(h);
    ProgressLog log;
    DhNetTime start{2026, 3, 1, 8, 0, 0};
    DhNetTime end{2026, 3, 1, 8, 1, 0};
    const int32_t handle = DhNet_DownloadByTime(login, 0, 0, &start, &end,
                                                dir_.File("c.bin").c_str(), OnProgress, &log);
    // Waits for the first progress call so the logout lands mid-transfer.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(log.mutex);
            return !log.calls.empty();
        },
        5000));
    EXPECT_TRUE(DhNet_Logout(login));
    size_t calls = 0;
    {
        std::lock_guard lock(log.mutex);
        calls = log.calls.size();
    }
    // No callback may arrive in the 300 ms after the logout, and none may report an end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.calls.size(), calls);
    EXPECT_FALSE(log.ended);
    EXPECT_TRUE(DhNet_StopDownload(handle)) << "the handle outlives the logout";
}

TEST_F(DhnetSdkTest, RefusedSpansAndUnknownHandles) {
    SimulatorHarness h(OptionsFor(2));
    const int32_t login = Login(h);
    ProgressLog log;
    DhNetTime start{2026, 3, 1, 8, 0, 0};
    DhNetTime before{2026, 3, 1, 7, 0, 0};
    // The recorder has no recording of a backwards span: the transfer fails at once.
    ASSERT_NE(DhNet_DownloadByTime(login, 0, 0, &start, &before, dir_.File("c.bin").c_str(),
                                   OnProgress, &log),
              0);
    EXPECT_FALSE(log.WaitEnded(1000));
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(TempDir::Exists(dir_.File("c.bin")));

    // 12345 was never returned by a login, so every call taking it as a login or view handle
    // fails.
    EXPECT_EQ(DhNet_DownloadByTime(12345, 0, 0, &start, &start, "/tmp/x", OnProgress, &log), 0);
    EXPECT_EQ(DhNet_StartRealPlay(12345, 0, 0), 0);
    EXPECT_FALSE(DhNet_CapturePicture(12345, "/tmp/x.bmp"));
    EXPECT_FALSE(DhNet_SetDeviceTime(12345, &start));
    EXPECT_FALSE(DhNet_Logout(12345));
}

}  // namespace
}  // namespace kestrel::test
