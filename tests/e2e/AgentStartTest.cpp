// Starting and stopping the real agent: version stamp, one agent per session, the updater swap,
// the normal shutdown on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramFolder;
using test::TempDir;

const std::vector<std::string> kAgentEnv = {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"};

// The first start on a site: no settings file, so the built-in addresses are used.
TEST(AgentStartTest, FirstStartStampsRunsAndStopsOnSigterm) {
    KESTREL_REQUIRE_LOOPBACK_ONLY_NETWORK();
    ProgramFolder folder{ProgramFolder::BuiltInSettings{}};
    const std::string agent = folder.Install("Kestrel");
    ChildProcess run(agent, {}, kAgentEnv);
    ASSERT_TRUE(run.started());
    const std::string ini = folder.File("Kestrel.ini");
    const std::string logDir = folder.File("log/");
    // The start-up is over when its log line is written.
    for (int i = 0;
         i < 500 && TempDir::Read(logDir + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log")
                            .find("创建任务处理线程和心跳线程") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ProfileFile::ReadString(ini, "Update", "Kestrel.exe", ""), "1.0.3");
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "ShowUpdateTip", ""), "0");
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(run.Terminate(), 0) << run.Stderr();
}

// SIGTERM (how the updater ends the agent) while a start-up message box is open: the box is
// closed and the agent ends, whether one signal comes or several.
TEST(AgentStartTest, SigtermDuringAStartUpBoxEndsTheAgent) {
    for (int signals : {1, 3}) {
        ProgramFolder folder;
        const std::string agent = folder.Install("Kestrel");
        // Hidden start with a channel out of range: the start-up save shows its check's box.
        folder.WriteSettings({{"ShowWindow", "0"}, {"ChannelNo", "0"}});
        ChildProcess run(agent, {}, {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=0"});
        ASSERT_TRUE(run.started());
        const std::string ini = folder.File("Kestrel.ini");
        for (int i = 0;
             i < 500 && ProfileFile::ReadString(ini, "General", "ShowUpdateTip", "") != "0"; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(1500ms);  // the box is up
        ASSERT_TRUE(run.Running()) << run.Stderr();
        for (int i = 0; i < signals; ++i) {
            run.Signal(SIGTERM);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(run.Wait(20s), 0) << signals << " signal(s)\n" << run.Stderr();
    }
}

TEST(AgentStartTest, SecondStartSaysSoSwapsTheUpdaterAndLeavesTheFirstRunning) {
    ProgramFolder folder;
    const std::string agent = folder.Install("Kestrel");
    folder.WriteSettings({{"ShowUpdateTip", "1"}, {"Custom", "keep"}});
    ChildProcess first(agent, {}, kAgentEnv);
    ASSERT_TRUE(first.started());
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(first.Running()) << first.Stderr();

    TempDir::Write(folder.File("update"), "old updater");
    TempDir::Write(folder.File("update1"), "new updater");
    folder.WriteSettings({{"ShowUpdateTip", "1"}, {"Custom", "keep"}});
    ChildProcess second(agent, {}, kAgentEnv);
    EXPECT_EQ(second.Wait(20s), 0);
    EXPECT_NE(second.Stderr().find("程序已经运行！"), std::string::npos) << second.Stderr();
    EXPECT_EQ(TempDir::Read(folder.File("update")), "new updater");
    EXPECT_FALSE(TempDir::Exists(folder.File("update1")));
    EXPECT_EQ(ProfileFile::ReadString(folder.File("Kestrel.ini"), "General", "ShowUpdateTip", ""),
              "0");
    EXPECT_EQ(ProfileFile::ReadString(folder.File("Kestrel.ini"), "General", "Custom", ""), "keep");
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Terminate(), 0);
}

}  // namespace
}  // namespace kestrel
