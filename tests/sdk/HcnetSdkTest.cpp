// HCNetSDK stand-in against recorder-sim.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>

#include "sdk/hcnet/HCNetSDK.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

// Each test starts with an initialised library and cleans it up after.
class HcnetSdkTest : public ::testing::Test {
  protected:
    void SetUp() override { NET_DVR_Init(); }
    void TearDown() override { NET_DVR_Cleanup(); }

    // Returns a user id of 0 or more, or -1 with the reason left in NET_DVR_GetLastError.
    int32_t Login(SimulatorHarness& h, const char* password = "80613",
                  HcnetDeviceInfo* info = nullptr) {
        HcnetDeviceInfo local;
        return NET_DVR_Login_V30("127.0.0.1", static_cast<uint16_t>(h.port()), "admin", password,
                                 info != nullptr ? info : &local);
    }
    // Channels here count from 1: channel 2 shows up in the log as "channel 2". Returns -1 when no
    // view starts.
    int32_t LiveView(int32_t user, int channel = 1) {
        HcnetPreviewInfo preview{};
        preview.channel = channel;
        preview.playWindow = 1012;
        return NET_DVR_RealPlay_V30(user, &preview, nullptr, nullptr, 0);
    }
    // Polls progress as the agent's clip timer does, until 100 or a failed query.
    std::vector<uint32_t> PollToEnd(int32_t handle, int timeoutMs, bool* failed) {
        std::vector<uint32_t> seen;
        *failed = false;
        auto start = std::chrono::steady_clock::now();
        while (ElapsedMs(start) < timeoutMs) {
            uint32_t percent = 0;
            // On a failed query the percent left by that call is still pushed, so callers can
            // check the last value seen; if the timeout runs out first, failed stays false.
            if (!NET_DVR_PlayBackControl(handle, HCNET_PLAY_GETPOS, 0, &percent)) {
                *failed = true;
                seen.push_back(percent);
                break;
            }
            seen.push_back(percent);
            if (percent >= 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    }

    TempDir dir_;
};

TEST_F(HcnetSdkTest, LoginFillsSerialAndChecksCredentialsAndFamily) {
    SimulatorHarness h(OptionsFor(1));
    HcnetDeviceInfo info;
    // The 0x5A fill catches a serial the library does not write or terminate.
    std::memset(&info, 0x5A, sizeof info);
    const int32_t user = Login(h, "80613", &info);
    ASSERT_GE(user, 0);
    EXPECT_STREQ(info.serialNumber, "SIMSERIAL-1");
    EXPECT_EQ(info.channelCount, 4);
    EXPECT_TRUE(NET_DVR_Logout_V30(user));
    // The second logout of the same id fails.
    EXPECT_FALSE(NET_DVR_Logout(user)) << "a login ends once";

    EXPECT_EQ(Login(h, "wrong"), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<uint32_t>(HCNET_ERR_PASSWORD));

    SimulatorHarness other(OptionsFor(2));
    EXPECT_EQ(Login(other), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<uint32_t>(HCNET_ERR_FAMILY));
}

TEST_F(HcnetSdkTest, CaptureWritesBitmapOfTheRecordersSize) {
    auto options = OptionsFor(1);
    // 1366 pixels at 3 bytes make 4098 bytes a row, not a multiple of 4, so each row needs 2 bytes
    // of padding to reach 4100.
    options.width = 1366;  // rows need padding
    options.height = 200;
    SimulatorHarness h(options);
    const int32_t user = Login(h);
    ASSERT_GE(user, 0);
    const int32_t view = LiveView(user, 2);
    ASSERT_GE(view, 0);
    // The picture takes the place of an older file at the path, leaving nothing else behind.
    const std::string path = dir_.File("123.bmp");
    TempDir::Write(path, "an older picture");
    ASSERT_TRUE(NET_DVR_CapturePicture(view, path.c_str()));
    // Exactly one entry in the folder: the old file was replaced and no temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
    BmpInfo bmp = ReadBmp(path);
    EXPECT_TRUE(bmp.valid);
    EXPECT_EQ(bmp.width, 1366);
    EXPECT_EQ(bmp.height, 200);
    EXPECT_EQ(bmp.bitsPerPixel, 24);
    EXPECT_NE(h.Log().find("capture 1 channel 2"), std::string::npos);

    // The live view ends with the logout.
    NET_DVR_Logout(user);
    EXPECT_FALSE(NET_DVR_CapturePicture(view, path.c_str()));
}

TEST_F(HcnetSdkTest, ClockSettingIsKeptOrRefused) {
    SimulatorHarness h(OptionsFor(1));
    const int32_t user = Login(h);
    HcnetTime t{2030, 2, 3, 4, 5, 6};
    // The time command succeeds only with the exact structure size; a different command number or
    // a size of 20 is refused.
    ASSERT_TRUE(NET_DVR_SetDVRConfig(user, HCNET_SET_TIME_CFG, 0, &t, sizeof t));
    EXPECT_EQ(CountLines(h.Log(), "set time 2030-02-03 04:05:06: ok"), 1);
    EXPECT_FALSE(NET_DVR_SetDVRConfig(user, 118, 0, &t, sizeof t));
    EXPECT_FALSE(NET_DVR_SetDVRConfig(user, HCNET_SET_TIME_CFG, 0, &t, 20));

    auto options = OptionsFor(1);
    // A recorder set to refuse the time turns a well-formed request into a failure.
    options.refuseTime = true;
    SimulatorHarness refusing(options);
    const int32_t other = Login(refusing);
    EXPECT_FALSE(NET_DVR_SetDVRConfig(other, HCNET_SET_TIME_CFG, 0, &t, sizeof t));
}

TEST_F(HcnetSdkTest, RefusedLiveViewAndFailingCaptures) {
    auto options = OptionsFor(1);
    options.refuseLive = true;
    SimulatorHarness refusing(options);
    const int32_t user = Login(refusing);
    EXPECT_EQ(LiveView(user), -1);
    // Channel 99 is out of range, but the refusal holds for any channel.
    EXPECT_EQ(LiveView(user, 99), -1);

    options = OptionsFor(1);
    // Three failed captures leave no file at the path; the fourth then writes a valid bitmap.
    options.failCaptures = 3;
    SimulatorHarness flaky(options);
    const int32_t user2 = Login(flaky);
    const int32_t view = LiveView(user2);
    const std::string path = dir_.File("c.bmp");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(NET_DVR_CapturePicture(view, path.c_str())) << i;
    EXPECT_FALSE(TempDir::Exists(path));
    EXPECT_TRUE(NET_DVR_CapturePicture(view, path.c_str()));
    EXPECT_TRUE(ReadBmp(path).valid);
}

TEST_F(HcnetSdkTest, DownloadWritesTheExactSpanWithProgressToTheEnd) {
    auto options = OptionsFor(1);
    // At 400 KiB/s several polls see the transfer before it reaches 100.
    options.rateBytesPerSecond = 400 * 1024;  // a few polls see the transfer running
    SimulatorHarness h(options);
    const int32_t user = Login(h);
    HcnetPlayCond cond{};
    cond.channel = 3;
    // The span crosses a year boundary: 23:59:50 to 00:00:20 is 30 seconds, giving 30 frames
    // indexed 0 to 29.
    cond.startTime = HcnetTime{2026, 12, 31, 23, 59, 50};
    cond.stopTime = HcnetTime{2027, 1, 1, 0, 0, 20};
    const std::string path = dir_.File("clip.bin");
    const int32_t handle = NET_DVR_GetFileByTime_V40(user, path.c_str(), &cond);
    ASSERT_GE(handle, 0);
    uint32_t out = 0;
    // The transfer starts only on HCNET_PLAY_START; the polls come after that.
    ASSERT_TRUE(NET_DVR_PlayBackControl(handle, HCNET_PLAY_START, 0, &out));
    bool failed = false;
    std::vector<uint32_t> seen = PollToEnd(handle, 10000, &failed);
    ASSERT_FALSE(failed);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100u);
    // Progress never goes backwards between polls.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_TRUE(NET_DVR_StopGetFile(handle));

    ClipInfo clip = ReadClip(path);
    ASSERT_TRUE(clip.valid);
    EXPECT_TRUE(clip.framesAreJpeg);
    EXPECT_EQ(clip.channel, 3);
    EXPECT_EQ(clip.start.year, 2026);
    EXPECT_EQ(clip.start.second, 50);
    EXPECT_EQ(clip.end.year, 2027);
    EXPECT_EQ(clip.end.second, 20);
    EXPECT_EQ(clip.frames, 30u);
    EXPECT_EQ(clip.frameIndexes.back(), 29u);
}

TEST_F(HcnetSdkTest, TransferFaultsEndAsFailuresWithinBoundedTime) {
    struct Case {
        const char* name;
        int64_t stallAfter;
        int64_t dropAfter;
    };
    // Each case sets one fault at 5000 bytes and -1 for the other.
    for (const Case& c : {Case{"stalled", 5000, -1}, Case{"recorder gone", -1, 5000}}) {
        SCOPED_TRACE(c.name);
        auto options = OptionsFor(1);
        options.stallAfterBytes = c.stallAfter;
        options.dropAfterBytes = c.dropAfter;
        SimulatorHarness h(options);
        const int32_t user = Login(h);
        HcnetPlayCond cond{};
        cond.channel = 1;
        cond.startTime = HcnetTime{2026, 1, 1, 10, 0, 0};
        cond.stopTime = HcnetTime{2026, 1, 1, 10, 1, 0};
        const std::string path = dir_.File("clip.bin");
        const int32_t handle = NET_DVR_GetFileByTime_V40(user, path.c_str(), &cond);
        uint32_t out = 0;
        ASSERT_TRUE(NET_DVR_PlayBackControl(handle, HCNET_PLAY_START, 0, &out));
        auto start = std::chrono::steady_clock::now();
        bool failed = false;
        std::vector<uint32_t> seen = PollToEnd(handle, 8000, &failed);
        EXPECT_TRUE(failed);
        // The last value seen stays below 100, so a failed clip never looks finished, and the
        // failure shows within 6 s.
        EXPECT_LT(seen.back(), 100u) << "a failed clip never reads as finished";
        EXPECT_LT(ElapsedMs(start), 6000);
        EXPECT_TRUE(NET_DVR_StopGetFile(handle));
        NET_DVR_Logout(user);
    }
}

TEST_F(HcnetSdkTest, UnreachableOrSilentRecorderFailsWithinBoundedTime) {
    auto start = std::chrono::steady_clock::now();
    HcnetDeviceInfo info;
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", static_cast<uint16_t>(UnusedPort()), "admin", "80613",
                                &info),
              -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<uint32_t>(HCNET_ERR_CONNECT));
    EXPECT_LT(ElapsedMs(start), 1000);

    auto options = OptionsFor(1);
    // The recorder answers only after 10 s, so the login must give up with HCNET_ERR_TIMEOUT in
    // under 4.5 s.
    options.logonDelayMs = 10000;  // answers later than the libraries wait
    SimulatorHarness silent(options);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Login(silent), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<uint32_t>(HCNET_ERR_TIMEOUT));
    EXPECT_LT(ElapsedMs(start), 4500);
}

TEST_F(HcnetSdkTest, CallsOnUnknownHandlesFail) {
    HcnetTime t{2030, 1, 1, 0, 0, 0};
    uint32_t out = 0;
    // 77 was never issued as a handle; the last error after the final call is HCNET_ERR_HANDLE.
    EXPECT_FALSE(NET_DVR_SetDVRConfig(77, HCNET_SET_TIME_CFG, 0, &t, sizeof t));
    EXPECT_EQ(LiveView(77), -1);
    EXPECT_FALSE(NET_DVR_CapturePicture(77, "/tmp/x.bmp"));
    EXPECT_FALSE(NET_DVR_PlayBackControl(77, HCNET_PLAY_GETPOS, 0, &out));
    EXPECT_FALSE(NET_DVR_StopGetFile(77));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<uint32_t>(HCNET_ERR_HANDLE));
}

}  // namespace
}  // namespace kestrel::test
