// Heartbeats with the real programs: the agent sends host heartbeats to host-sim and "Online" to
// server-sim; the server's IsNormal 0 makes the next video request get the refusal record.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

TEST(HeartbeatRoadTest, HeartbeatsReachBothPeersAndTheServerFlagRefusesVideo) {
    ChildProcess server(ProgramDir() + "server-sim", {"--port", "0", "--is-normal", "0"});
    const std::string port = server.WaitForMatch("listening on 127\\.0\\.0\\.1:([0-9]+)", 10s);
    ASSERT_FALSE(port.empty()) << server.Stdout() << server.Stderr();

    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    folder.WriteSettings({{"ServerAddr", "http://127.0.0.1:" + port},
                          {"DeviceId", "31"},
                          {"DeviceType", "4"},
                          {"DevicePort", "1"}});
    // A pass every 120 ms, "Online" every 1.2 s.
    ChildProcess agent(
        agentPath, {},
        {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1", "KESTREL_TIME_SCALE=1000"});
    ASSERT_TRUE(agent.started());
    // The first pass sends "Online" at once, with temp 0; ten passes later temp 1.
    EXPECT_TRUE(server.WaitForOutput("CmdType=Online DeviceCode=31 temp=0 -> 200", 20s))
        << server.Stdout();
    EXPECT_TRUE(server.WaitForOutput("CmdType=Online DeviceCode=31 temp=1 -> 200", 20s))
        << server.Stdout();

    // The host appears: it gets heartbeats (answering them) and its video request is refused.
    ChildProcess host(ProgramDir() + "host-sim",
                      {"video", "--id", "9", "--card", "5555", "--start", "1425637200", "--end",
                       "1425637260", "--wait-result", "30", "--reply-heartbeats"});
    ASSERT_EQ(host.Wait(60s), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("VideoResult size=288 id=0 card=0000 start=1425637200 "
                                 "end=1425637260 path=00000"),
              std::string::npos)
        << host.Stdout();

    ChildProcess listener(ProgramDir() + "host-sim",
                          {"listen", "--reply-heartbeats", "--count", "1", "--timeout", "20"});
    ASSERT_EQ(listener.Wait(30s), 0) << listener.Stdout() << listener.Stderr();
    EXPECT_NE(listener.Stdout().find("AgentHeartbeat size=392"), std::string::npos)
        << listener.Stdout();
    EXPECT_NE(listener.Stdout().find(agentPath), std::string::npos) << listener.Stdout();

    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
    const std::string log =
        TempDir::Read(folder.File("log/" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log"));
    EXPECT_NE(log.find("[Error] 发送心跳,未找到THIRD_AGENT_HEART窗口"), std::string::npos);
    EXPECT_NE(log.find("[Debug] 向THIRD_AGENT_HEART窗口发送心跳"), std::string::npos);
    EXPECT_NE(log.find("[Debug] 向中心服务器发送心跳"), std::string::npos);
    EXPECT_NE(log.find("[Debug] 收到心跳返回消息,时间:"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
