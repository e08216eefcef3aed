// NetSDK stand-in against recorder-sim.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/netsdk/NetSDK.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

// The agent calls through an object of its own class derived from nothing in particular; the
// library must not depend on the receiver's contents.
struct ForeignReceiver : NetSdkClient {
    char unrelated[64] = "the agent's own view object";
};

class NetSdkTest : public ::testing::Test {
  protected:
    // Returns the login handle, which is 0 on failure. When the caller gives no error slot, a
    // local one is used, so Login always gets a writable error pointer.
    int32_t Login(SimulatorHarness& h, const char* password = "80613", int32_t* error = nullptr) {
        NetSdkDeviceInfo info;
        int32_t localError = 0;
        return sdk_.Login("127.0.0.1", h.port(), "admin", password, &info,
                          error != nullptr ? error : &localError, 0);
    }
    int32_t LiveView(int32_t login, int32_t channel) {
        // The request is value-initialised, so every field other than channel and window is zero.
        NetSdkPlayRequest request{};
        request.channel = channel;
        request.window = 1012;
        return sdk_.StartRealPlay(login, &request);
    }

    // Every call in these tests goes through this object, so its extra bytes sit alongside
    // whatever the library reads.
    ForeignReceiver sdk_;
    TempDir dir_;
};

TEST_F(NetSdkTest, LoginCaptureLogout) {
    sdk_.Initialize(0, 0);
    SimulatorHarness h(OptionsFor(4));
    NetSdkDeviceInfo info;
    // Info is filled with 0x5A and error is preset to 7, so the assertions below prove that Login
    // wrote both rather than leaving them untouched.
    std::memset(&info, 0x5A, sizeof info);
    int32_t error = 7;
    const int32_t login = sdk_.Login("127.0.0.1", h.port(), "admin", "80613", &info, &error, 0);
    ASSERT_NE(login, 0);
    EXPECT_EQ(error, kNetSdkOk);
    EXPECT_STREQ(info.serialNumber, "SIMSERIAL-4");

    // Channel 3 here shows up as "channel 4" in the recorder's log, so the library counts channels
    // from zero and the recorder counts from one.
    const int32_t view = LiveView(login, 3);
    ASSERT_NE(view, 0);
    const std::string path = dir_.File("123.bmp");
    // Only the low byte of the result is checked, and any nonzero low byte counts as a saved
    // picture.
    EXPECT_NE(sdk_.CapturePicture(view, path.c_str()) & 0xFF, 0);
    BmpInfo bmp = ReadBmp(path);
    EXPECT_TRUE(bmp.valid);
    // 288 is the height that OptionsFor gives the simulator.
    EXPECT_EQ(bmp.height, 288);
    EXPECT_NE(h.Log().find("channel 4"), std::string::npos);

    // The first logout returns 1. After it, the view made under that login captures nothing and a
    // second logout returns 0.
    EXPECT_EQ(sdk_.Logout(login), 1);
    EXPECT_EQ(sdk_.CapturePicture(view, path.c_str()) & 0xFF, 0);
    EXPECT_EQ(sdk_.Logout(login), 0);
}

TEST_F(NetSdkTest, FailuresGiveZero) {
    struct Case {
        const char* name;
        int family;
        const char* password;
        int32_t error;
    };
    // Each case gets its own simulator, and the error slot must hold the case's code while the
    // handle is 0.
    for (const Case& c : {Case{"wrong password", 4, "x", kNetSdkErrPassword},
                          Case{"wrong family", 3, "80613", kNetSdkErrFamily}}) {
        SCOPED_TRACE(c.name);
        SimulatorHarness h(OptionsFor(c.family));
        int32_t error = 0;
        EXPECT_EQ(Login(h, c.password, &error), 0);
        EXPECT_EQ(error, c.error);
    }

    auto options = OptionsFor(4);
    options.refuseLive = true;
    SimulatorHarness refusing(options);
    // A simulator that refuses live video makes StartRealPlay return 0, even after a good login.
    EXPECT_EQ(LiveView(Login(refusing), 0), 0);

    options = OptionsFor(4);
    options.failAllCaptures = true;
    SimulatorHarness failing(options);
    const int32_t view = LiveView(Login(failing), 0);
    ASSERT_NE(view, 0);
    // Ten failed captures leave ten capture lines in the log, so every attempt reached the
    // recorder.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sdk_.CapturePicture(view, dir_.File("x.bmp").c_str()), 0);
    EXPECT_EQ(CountLines(failing.Log(), "capture "), 10);

    // A recorder that vanishes between calls: the capture fails, nothing hangs.
    options = OptionsFor(4);
    SimulatorHarness vanishing(options);
    const int32_t view2 = LiveView(Login(vanishing), 0);
    // The drop happens after the view is made, so the capture meets a closed connection and must
    // give 0 within 3.5 s.
    vanishing.DropAllConnections();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sdk_.CapturePicture(view2, dir_.File("y.bmp").c_str()), 0);
    EXPECT_LT(ElapsedMs(start), 3500);

    start = std::chrono::steady_clock::now();
    int32_t error = 0;
    NetSdkDeviceInfo info;
    // Nothing listens on UnusedPort, so the connect fails with kNetSdkErrConnect, and within 1 s.
    EXPECT_EQ(sdk_.Login("127.0.0.1", UnusedPort(), "admin", "80613", &info, &error, 0), 0);
    EXPECT_EQ(error, kNetSdkErrConnect);
    EXPECT_LT(ElapsedMs(start), 1000);
}

}  // namespace
}  // namespace kestrel::test
