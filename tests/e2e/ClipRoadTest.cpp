// The road of a video request with the real programs, for each recording family: host-sim asks
// for a span, the agent has the family's library download it from recorder-sim into the
// destination file, and host-sim prints the VideoResult. Also: the default destination, a card
// swipe during a download sharing the login, and a family without clips staying silent.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"
#include "tools/recorder-sim/ClipBuilder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

// 2015-03-06 10:20:00 and 3 s later, in the local zone the agent reads them in.
constexpr uint32_t kStart = 1425637200;
constexpr uint32_t kEnd = kStart + 3;

recorder::CivilTime Local(uint32_t seconds) {
    const std::tm t = Clock::Local(static_cast<std::time_t>(seconds));
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// The clip the recorder serves for [kStart, kEnd) of channel 2.
std::string ExpectedClip() {
    const std::vector<uint8_t> bytes = recorder::BuildClip(2, Local(kStart), Local(kEnd));
    return std::string(bytes.begin(), bytes.end());
}

// The file at path is that clip, complete (compared without printing megabytes of bytes).
void ExpectClip(const std::string& path) {
    const std::string file = TempDir::Read(path);
    const std::string expected = ExpectedClip();
    EXPECT_EQ(file.size(), expected.size()) << path;
    EXPECT_TRUE(file == expected) << path << " differs from the recorder's clip";
}

// recorder-sim of a family and the agent pointed at it (ChannelNo 2), in a folder of its own,
// with a server-sim that keeps the agent "normal" (video requests are served only then).
class ClipRoad {
  public:
    ClipRoad(int family, std::vector<std::string> recorderArgs = {})
        : recorder_(ProgramDir() + "recorder-sim", Args(family, std::move(recorderArgs))) {
        port_ = recorder_.WaitForPort("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
        const int serverPort = server_.WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)");
        if (port_ == 0 || serverPort == 0) return;
        agentPath_ = folder_.Install("Kestrel");
        folder_.WriteSettings({{"ServerAddr", "http://127.0.0.1:" + std::to_string(serverPort)},
                               {"DeviceId", "77"},
                               {"DeviceType", std::to_string(family)},
                               {"DevicePort", std::to_string(port_)},
                               {"DeviceUser", "admin"},
                               {"DevicePwd", "80613"},
                               {"ChannelNo", "2"},
                               {"ShowWindow", "1"}});
        // Scaled down 5 times: the family 1 progress is polled every 600 ms.
        agent_ = std::make_unique<ChildProcess>(
            agentPath_, std::vector<std::string>{},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1",
                                     "KESTREL_TIME_SCALE=5", "TMPDIR=" + agentTemp_.path()});
        const std::string logPath =
            folder_.File("log/" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log");
        for (int i = 0; i < 500 && TempDir::Read(logPath).find("创建任务处理线程和心跳线程") ==
                                       std::string::npos;
             ++i) {
            std::this_thread::sleep_for(20ms);
        }
    }

    bool ready() const { return port_ != 0 && agent_ && agent_->started(); }
    ChildProcess& recorder() { return recorder_; }
    ChildProcess& agent() { return *agent_; }
    // The agent's private temporary folder (its TMPDIR).
    const TempDir& agentTemp() const { return agentTemp_; }

    // host-sim asking for [kStart, kEnd); no path = the agent's default.
    static std::vector<std::string> Video(int id, const std::string& path, int waitSeconds) {
        std::vector<std::string> args = {"video",
                                         "--id",
                                         std::to_string(id),
                                         "--card",
                                         "6222000011112222",
                                         "--start",
                                         std::to_string(kStart),
                                         "--end",
                                         std::to_string(kEnd),
                                         "--wait-result",
                                         std::to_string(waitSeconds)};
        if (waitSeconds == 0) args.resize(args.size() - 2);  // send only
        if (!path.empty()) {
            args.push_back("--path");
            args.push_back(path);
        }
        return args;
    }

  private:
    static std::vector<std::string> Args(int family, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--port",  "0",   "--family", std::to_string(family),
                                         "--width", "320", "--height", "240"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ChildProcess recorder_;
    TempDir uploads_;
    ChildProcess server_{ProgramDir() + "server-sim",
                         {"--port", "0", "--capture-dir", uploads_.path()}};
    int port_ = 0;
    ProgramFolder folder_;
    TempDir agentTemp_;
    std::string agentPath_;
    std::unique_ptr<ChildProcess> agent_;
};

class VideoRoad : public ::testing::TestWithParam<int> {};

TEST_P(VideoRoad, RequestToClipFileAndVideoResult) {
    const int family = GetParam();
    ClipRoad road(family);
    ASSERT_TRUE(road.ready()) << road.recorder().Stdout() << road.recorder().Stderr();
    TempDir destinations;
    const std::string destination = destinations.File("clip-" + std::to_string(family) + ".mp4");

    ChildProcess host(ProgramDir() + "host-sim", ClipRoad::Video(3001, destination, 60));
    ASSERT_EQ(host.Wait(90s), 0) << host.Stdout() << host.Stderr() << road.agent().Stderr();
    EXPECT_NE(host.Stdout().find("VideoResult size=288 id=3001 card=6222000011112222 start=" +
                                 std::to_string(kStart) + " end=" + std::to_string(kEnd) +
                                 " path=" + destination + "\n"),
              std::string::npos)
        << host.Stdout();
    // The file is the recorder's clip of exactly that span and channel, complete.
    ExpectClip(destination);
    EXPECT_EQ(road.agent().Terminate(), 0) << road.agent().Stderr();
}

INSTANTIATE_TEST_SUITE_P(Families, VideoRoad, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Family" + std::to_string(info.param);
                         });

TEST(VideoRoadTest, WithoutAPathTheClipGoesToTheAgentsTemporaryFolder) {
    ClipRoad road(2);
    ASSERT_TRUE(road.ready());
    ChildProcess host(ProgramDir() + "host-sim", ClipRoad::Video(3002, "", 60));
    ASSERT_EQ(host.Wait(90s), 0) << host.Stdout() << host.Stderr();
    const std::string expectedPath = road.agentTemp().File("capture.mp4");
    EXPECT_NE(host.Stdout().find("VideoResult size=288 id=3002 card=6222000011112222 start=" +
                                 std::to_string(kStart) + " end=" + std::to_string(kEnd) +
                                 " path=" + expectedPath + "\n"),
              std::string::npos)
        << host.Stdout();
    ExpectClip(expectedPath);
    EXPECT_EQ(road.agent().Terminate(), 0);
}

TEST(VideoRoadTest, SwipeDuringADownloadSharesTheLoginWhichEndsAfterTheClip) {
    // About 6 s for the clip at 4 KiB/s: the swipe comes and goes while it runs.
    ClipRoad road(2, {"--rate", "4096"});
    ASSERT_TRUE(road.ready());
    TempDir destinations;
    // One host window receives both results; the two requests are sent without waiting.
    ChildProcess host(ProgramDir() + "host-sim", {"listen", "--count", "2", "--timeout", "90"});
    std::this_thread::sleep_for(300ms);
    ChildProcess video(ProgramDir() + "host-sim",
                       ClipRoad::Video(3003, destinations.File("long.mp4"), 0));
    ASSERT_EQ(video.Wait(30s), 0) << video.Stdout() << video.Stderr();
    ASSERT_TRUE(road.recorder().WaitForOutput("download channel 2", 20s));

    ChildProcess swipe(
        ProgramDir() + "host-sim",
        {"swipe", "--card", "6222000011113333", "--name", "Li", "--cert-type", "1", "--cert-no",
         "110101199003078888", "--time", "1425637300", "--path", destinations.File("swipe.bmp")});
    ASSERT_EQ(swipe.Wait(30s), 0) << swipe.Stdout() << swipe.Stderr();
    ASSERT_EQ(host.Wait(90s), 0) << host.Stdout() << host.Stderr();
    // The capture ends while the clip still comes in: its result arrives first.
    const std::string results = host.Stdout();
    const size_t capture = results.find("CaptureResult size=336 result=1");
    const size_t clip = results.find("VideoResult size=288 id=3003");
    ASSERT_NE(capture, std::string::npos) << results;
    ASSERT_NE(clip, std::string::npos) << results;
    EXPECT_LT(capture, clip) << results;
    ExpectClip(destinations.File("long.mp4"));

    // The shared login is the recorder's first; the transfer logs in on a connection of its own.
    // The capture found it open, and it was logged out once, after the clip had come in.
    std::this_thread::sleep_for(500ms);
    const std::string log = road.recorder().Stdout();
    const std::regex firstLogin("login user admin family 2 from ([0-9.:]+): ok");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, firstLogin)) << log;
    const std::string shared = "logout " + m[1].str() + "\n";
    const size_t logout = log.find(shared);
    ASSERT_NE(logout, std::string::npos) << log;
    EXPECT_EQ(log.find(shared, logout + 1), std::string::npos) << log;
    EXPECT_GT(logout, log.find(": complete")) << log;
    EXPECT_GT(logout, log.find("capture")) << log;
    int logins = 0;
    for (size_t at = log.find("login user"); at != std::string::npos;
         at = log.find("login user", at + 1)) {
        ++logins;
    }
    EXPECT_EQ(logins, 2) << "the shared login and the transfer's connection\n" << log;
    EXPECT_EQ(road.agent().Terminate(), 0);
}

TEST(VideoRoadTest, FamilyFourAnswersNothing) {
    ClipRoad road(4);
    ASSERT_TRUE(road.ready());
    TempDir destinations;
    ChildProcess host(ProgramDir() + "host-sim",
                      ClipRoad::Video(3004, destinations.File("none.mp4"), 3));
    EXPECT_EQ(host.Wait(30s), 1) << host.Stdout();  // no result in time
    EXPECT_EQ(host.Stdout().find("VideoResult"), std::string::npos);
    EXPECT_FALSE(TempDir::Exists(destinations.File("none.mp4")));
    EXPECT_EQ(road.recorder().Stdout().find("login user"), std::string::npos);
    EXPECT_EQ(road.agent().Terminate(), 0);
}

}  // namespace
}  // namespace kestrel
