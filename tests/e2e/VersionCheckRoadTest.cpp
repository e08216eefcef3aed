// The version check of the real agent against server-sim: the hand-off to a stand-in updater at
// start-up, and host calls served while the check waits for a slow server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/RecordingUpdater.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

constexpr const char* kQuestion = "prompt: 提示: 检测到程序有最新版本，是否进行更新？";

class VersionCheckRoadTest : public ::testing::Test {
  protected:
    // server-sim with the given version reply options, the agent's folder with a stand-in
    // updater and ServerAddr pointing at the server, and the agent started from it.
    void Start(std::vector<std::string> serverArgs, std::vector<std::string> agentEnv = {}) {
        serverArgs.insert(serverArgs.begin(), {"--port", "0"});
        server_ = std::make_unique<ChildProcess>(ProgramDir() + "server-sim", serverArgs);
        const std::string port =
            server_->WaitForMatch("listening on 127\\.0\\.0\\.1:([0-9]+)", 10s);
        ASSERT_FALSE(port.empty()) << server_->Stderr();
        const std::string agentPath = folder_.Install("Kestrel");
        test::InstallRecordingUpdater(folder_.path());
        folder_.WriteSettings({{"ServerAddr", "http://127.0.0.1:" + port}, {"ShowWindow", "1"}});
        agentEnv.insert(agentEnv.end(), {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"});
        agent_ = std::make_unique<ChildProcess>(agentPath, std::vector<std::string>{}, agentEnv);
        ASSERT_TRUE(agent_->started());
    }
    std::string General(const std::string& key) const {
        return ProfileFile::ReadString(folder_.File("Kestrel.ini"), "General", key, "");
    }
    std::string TodaysLog() const {
        return TempDir::Read(
            folder_.File("log/" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log"));
    }

    ProgramFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> agent_;
};

TEST_F(VersionCheckRoadTest, StartUpYesHandsOverToTheUpdaterAndTheAgentServesOn) {
    Start({"--result", "0", "--ftp-ip", "ftp://127.0.0.1/x"}, {"KESTREL_UNATTENDED_ANSWER=yes"});
    const auto args = test::RecordedUpdaterArgs(folder_.path(), 20s);
    ASSERT_TRUE(args.has_value()) << agent_->Stderr();
    EXPECT_EQ(*args, "1\n[ftp://127.0.0.1/x]\n");
    EXPECT_NE(agent_->Stderr().find(std::string(kQuestion) + " -> Yes"), std::string::npos)
        << agent_->Stderr();
    EXPECT_EQ(General("ShowUpdateTip"), "1");
    EXPECT_EQ(General("ShowWindow"), "1");
    // The start registered the autostart entry; it stays through the hand-off.
    EXPECT_TRUE(TempDir::Exists(std::string(std::getenv("XDG_CONFIG_HOME")) +
                                "/autostart/kestrel.desktop"));
    EXPECT_NE(server_->Stdout().find("POST /catch.do? CmdType=version version=1.0.3 type=2 -> 200"),
              std::string::npos)
        << server_->Stdout();

    // The agent stays: a card swipe still gets its result (a failed capture: no recorder here).
    ASSERT_TRUE(agent_->Running());
    ChildProcess host(ProgramDir() + "host-sim",
                      {"swipe", "--card", "1234", "--cert-no", "110101", "--wait-result", "30"});
    EXPECT_EQ(host.Wait(60s), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("CaptureResult size=336"), std::string::npos) << host.Stdout();
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

TEST_F(VersionCheckRoadTest, StartUpNoChangesNothing) {
    Start({"--result", "0"});  // no KESTREL_UNATTENDED_ANSWER: No
    ASSERT_TRUE(agent_->WaitForOutput(std::string(kQuestion) + " -> No", 20s)) << agent_->Stderr();
    EXPECT_FALSE(test::RecordedUpdaterArgs(folder_.path(), 300ms).has_value());
    EXPECT_EQ(General("ShowUpdateTip"), "0");
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

// The check waits for the server away from the window, which goes on answering the host at once.
TEST_F(VersionCheckRoadTest, ACardSwipeIsAnsweredWhileTheCheckWaitsForASlowServer) {
    Start({"--result", "1", "--delay-ms", "4000"});
    // The check starts right after this line.
    for (int i = 0; i < 500 && TodaysLog().find("创建任务处理线程和心跳线程") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(TodaysLog().find("创建任务处理线程和心跳线程"), std::string::npos);

    const auto sent = std::chrono::steady_clock::now();
    ChildProcess host(ProgramDir() + "host-sim", {"swipe", "--card", "1234"});
    EXPECT_EQ(host.Wait(10s), 0) << host.Stdout() << host.Stderr();
    // Well within the two seconds of one connect of the check, program start included.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2000ms);
    EXPECT_NE(host.Stdout().find("Sent reply="), std::string::npos) << host.Stdout();
    // The check was still waiting for its answer then.
    EXPECT_EQ(server_->Stdout().find("CmdType=version"), std::string::npos) << server_->Stdout();
    EXPECT_TRUE(server_->WaitForOutput("CmdType=version version=1.0.3 type=2 -> 200", 10s));
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

}  // namespace
}  // namespace kestrel
