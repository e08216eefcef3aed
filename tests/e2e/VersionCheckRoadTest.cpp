// The version check of the real agent against server-sim: the hand-off to a stand-in updater at
// start-up, and host calls served while the check waits for a slow server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

// server-sim on a free loopback port with the given options; its address.
std::string StartServer(ChildProcess& server) {
    const std::string port = server.WaitForMatch("listening on 127\\.0\\.0\\.1:([0-9]+)", 10s);
    return port.empty() ? "" : "http://127.0.0.1:" + port;
}

// A stand-in updater in the folder that writes its argument count and its arguments, one a line
// in brackets, to "update-args" beside it.
void InstallRecordingUpdater(const ProgramFolder& folder) {
    TempDir::Write(folder.File("update"),
                   "#!/bin/sh\n"
                   "out=\"$(dirname \"$0\")/update-args\"\n"
                   "{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out.new\"\n"
                   "mv \"$out.new\" \"$out\"\n");
    chmod(folder.File("update").c_str(), 0755);
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!TempDir::Exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string TodaysLog(const ProgramFolder& folder) {
    return TempDir::Read(folder.File("log/" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log"));
}

TEST(VersionCheckRoadTest, StartUpYesHandsOverToTheUpdaterAndTheAgentServesOn) {
    ChildProcess server(ProgramDir() + "server-sim",
                        {"--port", "0", "--result", "0", "--ftp-ip", "ftp://127.0.0.1/x"});
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty()) << server.Stderr();
    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    InstallRecordingUpdater(folder);
    folder.WriteSettings({{"ServerAddr", address}, {"ShowWindow", "1"}});

    ChildProcess agent(
        agentPath, {},
        {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1", "KESTREL_UNATTENDED_ANSWER=yes"});
    ASSERT_TRUE(WaitForFile(folder.File("update-args"), 20s)) << agent.Stderr();
    EXPECT_EQ(TempDir::Read(folder.File("update-args")), "1\n[ftp://127.0.0.1/x]\n");
    EXPECT_NE(agent.Stderr().find("prompt: 提示: 检测到程序有最新版本，是否进行更新？ -> Yes"),
              std::string::npos)
        << agent.Stderr();
    const std::string ini = folder.File("Kestrel.ini");
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "ShowUpdateTip", ""), "1");
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "ShowWindow", ""), "1");
    // The start registered the autostart entry; the hand-off removed it.
    const std::string configHome = std::getenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(TempDir::Exists(configHome + "/autostart/kestrel.desktop"));
    EXPECT_NE(server.Stdout().find("POST /catch.do? CmdType=version version=1.0.3 type=2 -> 200"),
              std::string::npos)
        << server.Stdout();

    // The agent stays: a card swipe still gets its result (a failed capture: no recorder here).
    ASSERT_TRUE(agent.Running());
    ChildProcess host(ProgramDir() + "host-sim",
                      {"swipe", "--card", "1234", "--cert-no", "110101", "--wait-result", "30"});
    EXPECT_EQ(host.Wait(60s), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("CaptureResult size=336"), std::string::npos) << host.Stdout();
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

TEST(VersionCheckRoadTest, StartUpNoChangesNothing) {
    ChildProcess server(ProgramDir() + "server-sim", {"--port", "0", "--result", "0"});
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty()) << server.Stderr();
    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    InstallRecordingUpdater(folder);
    folder.WriteSettings({{"ServerAddr", address}, {"ShowWindow", "1"}});

    ChildProcess agent(agentPath, {}, {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"});
    ASSERT_TRUE(agent.WaitForOutput("-> No", 20s)) << agent.Stderr();
    EXPECT_NE(agent.Stderr().find("prompt: 提示: 检测到程序有最新版本，是否进行更新？ -> No"),
              std::string::npos);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(TempDir::Exists(folder.File("update-args")));
    EXPECT_EQ(ProfileFile::ReadString(folder.File("Kestrel.ini"), "General", "ShowUpdateTip", ""),
              "0");
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

// The check waits for the server away from the window, which goes on answering the host at once.
TEST(VersionCheckRoadTest, ACardSwipeIsAnsweredWhileTheCheckWaitsForASlowServer) {
    ChildProcess server(ProgramDir() + "server-sim",
                        {"--port", "0", "--result", "1", "--delay-ms", "4000"});
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty()) << server.Stderr();
    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    folder.WriteSettings({{"ServerAddr", address}});
    ChildProcess agent(agentPath, {}, {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"});
    // The check starts right after this line.
    for (int i = 0;
         i < 500 && TodaysLog(folder).find("创建任务处理线程和心跳线程") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(TodaysLog(folder).find("创建任务处理线程和心跳线程"), std::string::npos);

    const auto sent = std::chrono::steady_clock::now();
    ChildProcess host(ProgramDir() + "host-sim", {"swipe", "--card", "1234"});
    EXPECT_EQ(host.Wait(10s), 0) << host.Stdout() << host.Stderr();
    const auto answeredIn = std::chrono::steady_clock::now() - sent;
    // Well within the two seconds of one connect of the check, program start included.
    EXPECT_LT(answeredIn, 2000ms);
    EXPECT_NE(host.Stdout().find("Sent reply="), std::string::npos) << host.Stdout();
    // The check was still waiting for its answer then.
    EXPECT_EQ(server.Stdout().find("CmdType=version"), std::string::npos) << server.Stdout();
    EXPECT_TRUE(server.WaitForOutput("CmdType=version version=1.0.3 type=2 -> 200", 10s));
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace kestrel
