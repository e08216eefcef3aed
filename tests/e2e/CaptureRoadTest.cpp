// The road of a card swipe with the real programs, for each recorder family: host-sim swipes,
// the agent captures from recorder-sim, the JPEG lands at the destination path, server-sim
// stores the upload with the customer's fields, and host-sim prints the CaptureResult.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

// Polls every 20 ms and returns false if the file has not appeared by the timeout.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    return test::WaitUntil([&] { return TempDir::Exists(path); }, timeout, 20ms);
}

// The parameter is the recorder family, given to recorder-sim as --family and to the agent as
// DeviceType.
class CaptureRoad : public ::testing::TestWithParam<int> {};

TEST_P(CaptureRoad, SwipeToStoredPictureAndCaptureResult) {
    const int family = GetParam();
    TempDir uploads;
    TempDir destinations;

    // With port 0 the recorder picks its own port. WaitForPort reads it back from the banner, and
    // 0 means it was not found.
    ChildProcess recorder(
        ProgramDir() + "recorder-sim",
        {"--port", "0", "--family", std::to_string(family), "--width", "320", "--height", "240"});
    const int recorderPort = recorder.WaitForPort("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
    ASSERT_NE(recorderPort, 0) << recorder.Stdout() << recorder.Stderr();
    // server-sim stores each upload in the uploads folder, where the test reads it back below.
    ChildProcess server(ProgramDir() + "server-sim",
                        {"--port", "0", "--capture-dir", uploads.path()});
    const int serverPort = server.WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_NE(serverPort, 0) << server.Stdout() << server.Stderr();

    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    // The settings tie the agent to both simulators' ports. ChannelNo 2 is checked later in the
    // recorder's output and in the CameraNo field.
    folder.WriteSettings({{"ServerAddr", "http://127.0.0.1:" + std::to_string(serverPort)},
                          {"DeviceId", "77"},
                          {"DeviceType", std::to_string(family)},
                          {"DevicePort", std::to_string(recorderPort)},
                          {"DeviceUser", "admin"},
                          {"DevicePwd", "80613"},
                          {"ChannelNo", "2"},
                          {"ShowWindow", "1"}});
    // GBK matches host-sim's --codepage, so the Chinese name arrives unchanged in the result and
    // the upload.
    ChildProcess agent(agentPath, {},
                       {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1", "KESTREL_CODEPAGE=GBK",
                        "KESTREL_TIME_SCALE=5"});
    ASSERT_TRUE(agent.started());
    const std::string logPath =
        folder.File("log/" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log");
    // Waits up to about 10 s (500 × 20 ms) for the day's log to get content, then goes on whether
    // or not it has.
    for (int i = 0; i < 500 && TempDir::Read(logPath).empty(); ++i)
        std::this_thread::sleep_for(20ms);

    // The name ends in .bmp, but the checks below expect JPEG bytes at this path.
    const std::string destination = destinations.File("swipe-" + std::to_string(family) + ".bmp");
    ChildProcess host(ProgramDir() + "host-sim",
                      {"swipe", "--card", "6222000011112222", "--name", "张三", "--cert-type", "1",
                       "--cert-no", "110101199003077777", "--time", "1425637200", "--path",
                       destination, "--wait-result", "60", "--codepage", "GBK"});
    // host-sim waits up to 60 s for the result, so 90 s leaves room for its own start and exit.
    ASSERT_EQ(host.Wait(90s), 0) << host.Stdout() << host.Stderr() << agent.Stderr();

    const std::string result = host.Stdout();
    // The whole line must match, including size=336 and the destination path, ended by a newline.
    EXPECT_NE(result.find("CaptureResult size=336 result=1 card=6222000011112222 name=张三 "
                          "cert-type=1 cert-no=110101199003077777 time=1425637200 one1=1 "
                          "one2=1 path=" +
                          destination + "\n"),
              std::string::npos)
        << result;

    const std::string picture = TempDir::Read(destination);
    ASSERT_GT(picture.size(), 4u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xD8);

    // The upload is made before the host is told, so it is stored by now.
    ASSERT_TRUE(WaitForFile(uploads.File("capture-0001.txt"), 5s)) << server.Stdout();
    // The uploaded picture must match the destination file byte for byte. capture-0001 is the
    // first upload this server-sim stored.
    EXPECT_EQ(TempDir::Read(uploads.File("capture-0001.jpg")), picture);
    const std::string fields = TempDir::Read(uploads.File("capture-0001.txt"));
    // PictureBytes ties the reported size to the file the agent wrote.
    for (const std::string& field :
         {std::string("CmdType=SaveCaptureData\n"), std::string("DeviceCode=77\n"),
          std::string("CameraNo=2\n"), std::string("SurenameId=6222000011112222\n"),
          std::string("Name=张三\n"), std::string("CertifiType=1\n"),
          std::string("CertifiNum=110101199003077777\n"),
          "PictureBytes=" + std::to_string(picture.size()) + "\n"}) {
        EXPECT_NE(fields.find(field), std::string::npos) << field << " in\n" << fields;
    }
    // The recorder served the configured channel.
    EXPECT_NE(recorder.Stdout().find("channel 2"), std::string::npos) << recorder.Stdout();

    // Terminate returns the exit code, and 0 means the agent shut down normally.
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

// Runs once for each of families 1 to 4, with test names Family1 to Family4.
INSTANTIATE_TEST_SUITE_P(Families, CaptureRoad, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Family" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kestrel
