// The real update program: when it runs at all, and the road of an update from the agent's
// version check through a real FTP server back to the restarted agent.
//
// Every agent here runs under a file name of this test run's own: the updater ends processes by
// name, and no other program on the machine may be touched.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"
#include "updater/AgentProcesses.h"
#include "updater/UpdateSettings.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FtpServer;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

const std::vector<std::string> kProgramEnv = {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1",
                                              "KESTREL_TIME_SCALE=20"};

// A TCP port on loopback that takes connections without answering: it shows whether anyone
// tried to connect.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    bool Connected() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Ends, when the test ends, every process left under a name of this run (an agent the updater
// started is no child of the test).
struct EndByName {
    std::string name;
    ~EndByName() { AgentProcesses::End(name, 20s, 5s); }
};

void WriteUpdaterPort(int port) {
    ProfileFile::WriteString(UpdateSettings::Path(), UpdateSettings::kSection,
                             UpdateSettings::kPortKey, std::to_string(port));
}

class UpdateRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(
            UpdateSettings::Path().substr(0, UpdateSettings::Path().rfind('/')));
        agent_ = "Kestrel-road-" + std::to_string(getpid());
        end_.name = folder_.File(agent_);
        updater_ = folder_.Install("update");
        TempDir::Write(folder_.File("update.ini"), "[TextCaption]\nfileName=" + agent_ + "\n");
    }
    std::string AgentIni() const { return folder_.File(agent_ + ".ini"); }
    std::string ShowUpdateTip() const {
        return ProfileFile::ReadString(AgentIni(), "General", "ShowUpdateTip", "(missing)");
    }

    ProgramFolder folder_;
    std::string agent_;
    std::string updater_;
    EndByName end_;
};

TEST_F(UpdateRoadTest, RunsOnlyWhenTheAgentAskedForIt) {
    struct Case {
        const char* line;  // the ShowUpdateTip line of the agent's profile file
        bool runs;
    };
    const Case cases[] = {{"ShowUpdateTip=0", false},
                          {"", false},
                          {"ShowUpdateTip=", false},
                          {"ShowUpdateTip=11", false},
                          {"ShowUpdateTip=yes", false},
                          {"ShowUpdateTip=1 ", true},  // profile values are read trimmed
                          {"ShowUpdateTip=1", true}};
    for (const Case& c : cases) {
        TempDir::Write(AgentIni(), std::string("[General]\n") + c.line + "\n");
        if (!c.runs) {
            Listener listener;
            WriteUpdaterPort(listener.port());
            ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
            EXPECT_EQ(update.Wait(10s), 0) << c.line;
            EXPECT_EQ(update.Stderr(), "") << c.line;
            EXPECT_FALSE(listener.Connected()) << c.line << ": no connection when not asked";
            EXPECT_EQ(TempDir::Read(AgentIni()), std::string("[General]\n") + c.line + "\n");
        } else {
            // An FTP server without a list: the run ends as "no update", the window stays open
            // until it is closed (here by SIGTERM, as a logoff would).
            FtpServer server;
            ASSERT_TRUE(server.started());
            WriteUpdaterPort(server.port());
            ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
            for (int i = 0; i < 500 && ShowUpdateTip() != "0"; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(ShowUpdateTip(), "0") << c.line;
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(update.Running()) << c.line << ": the window stays open";
            EXPECT_EQ(update.Terminate(), 0) << update.Stderr();
            EXPECT_NE(update.Stderr().find("no update.ini on the server"), std::string::npos)
                << update.Stderr();
        }
    }
    // Without an installed list that names the agent the hand-off's mark cannot be found: the
    // run ends at once, and says why.
    std::filesystem::remove(folder_.File("update.ini"));
    ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
    EXPECT_EQ(update.Wait(10s), 0);
    EXPECT_NE(update.Stderr().find("names no agent (fileName in section TextCaption)"),
              std::string::npos)
        << update.Stderr();
}

TEST_F(UpdateRoadTest, AFailedLoginSaysSoAndClosesTheWindow) {
    FtpServer server;
    ASSERT_TRUE(server.started());
    WriteUpdaterPort(server.port());
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Password", "not the password");
    TempDir::Write(AgentIni(), "[General]\nShowUpdateTip=1\n");
    ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
    EXPECT_EQ(update.Wait(30s), 0);
    EXPECT_NE(update.Stderr().find("prompt: 提示: 更新文件失败，请稍后重试！"), std::string::npos)
        << update.Stderr();
    EXPECT_EQ(update.Stderr().find("not the password"), std::string::npos);
    EXPECT_EQ(ShowUpdateTip(), "1");
    ProfileFile::WriteString(UpdateSettings::Path(), "Ftp", "Password", FtpServer::kPassword);
}

// The whole command line is the FTP address: none of it reaches Qt's own option parser, where
// "-platform nonexistent" would end the program before its window.
TEST_F(UpdateRoadTest, TheAddressIsNeverTakenForQtOptions) {
    TempDir::Write(AgentIni(), "[General]\nShowUpdateTip=1\n");
    ChildProcess update(updater_, {"-platform", "nonexistent", "-reverse"}, kProgramEnv);
    EXPECT_EQ(update.Wait(30s), 0) << update.Stderr();
    EXPECT_NE(update.Stderr().find("prompt: 提示: 更新文件失败，请稍后重试！"), std::string::npos)
        << update.Stderr();
}

// Killed with SIGKILL at any moment, the updater leaves every program file old or new and whole,
// and nothing else but hidden staging files, which the next run removes.
TEST_F(UpdateRoadTest, AKillAtAnyMomentLeavesAFolderTheAgentStartsFrom) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.started());
    WriteUpdaterPort(ftp.port());
    const std::string oldAgent = TempDir::Read(ProgramDir() + "Kestrel");
    const std::string newAgent = oldAgent + "\nnew build";
    const std::string data(32 << 20, 'd');  // long enough to be killed in the middle of it
    ftp.Put("update.ini", "[TextCaption]\nfileName=" + agent_ +
                              "\nfilecount=3\nfilename0=big.dat\nfilename1=" + agent_ +
                              "\nfilename2=update\n");
    ftp.Put("big.dat", data);
    ftp.Put(agent_, newAgent);
    ftp.Put("update", "new updater");
    std::filesystem::copy_file(ProgramDir() + "Kestrel", folder_.File(agent_));
    const std::string oldList = TempDir::Read(folder_.File("update.ini"));

    int killedWhileStaging = 0;
    const auto staging = [this] {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            if (entry.path().filename().string()[0] == '.') return true;
        }
        return false;
    };
    // Fixed moments, and last the moment staging is first seen, which a loaded machine reaches
    // later than any fixed one.
    constexpr int kWhenStaging = -1;
    for (int delayMs : {0, 20, 50, 100, 150, 250, 400, 700, kWhenStaging}) {
        test::WriteAgentSettings(AgentIni(), {{"ShowUpdateTip", "1"}});
        // An agent started by an earlier run has swapped the listed stand-in updater in.
        folder_.Install("update");
        ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
        if (delayMs == kWhenStaging) {
            EXPECT_TRUE(test::WaitUntil(staging, 60s, 1ms)) << update.Stderr();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        update.Signal(SIGKILL);
        update.Wait(10s);
        // A run that got to its end has started the agent, which swaps update1 in and makes its
        // own folders: end it before looking, so the look sees what the updater left.
        AgentProcesses::End(folder_.File(agent_), 20s, 5s);
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.') {
                ++killedWhileStaging;
                continue;
            }
            if (entry.is_symlink() || entry.is_directory()) continue;  // libraries, log/, spool/
            const std::string content = TempDir::Read(entry.path().string());
            if (name == agent_) {
                EXPECT_TRUE(content == oldAgent || content == newAgent) << delayMs << " ms";
            } else if (name == "big.dat") {
                EXPECT_EQ(content.size(), data.size()) << delayMs << " ms";
            } else if (name == "update1") {
                EXPECT_EQ(content, "new updater") << delayMs << " ms";
            } else if (name == "update.ini") {
                EXPECT_TRUE(content == oldList ||
                            content == TempDir::Read(ftp.UpdateFolder() + "update.ini"));
            } else {
                EXPECT_TRUE(name == "update" || name == agent_ + ".ini" || name == "Kestrel.ini")
                    << name;
            }
        }
    }
    EXPECT_GT(killedWhileStaging, 0) << "no kill landed in the middle of a run";
    // A run left alone removes what the killed ones left, and the agent starts.
    test::WriteAgentSettings(AgentIni(), {{"ShowUpdateTip", "1"}});
    folder_.Install("update");
    ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
    ASSERT_TRUE(update.started());
    EXPECT_EQ(update.Wait(120s), 0) << update.Stderr();
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_EQ(TempDir::Read(folder_.File(agent_)), newAgent);
    bool running = false;
    for (int i = 0; i < 500 && !(running = AgentProcesses::IsProcessRunning(folder_.File(agent_)));
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(running) << update.Stderr();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(AgentProcesses::IsProcessRunning(folder_.File(agent_))) << update.Stderr();
}

// Closing the window in the middle of an update (here by SIGTERM, which closes it as the user
// would): the program ends, nothing is put in place, and the agent, which is only ended once the
// whole release is here, has served throughout.
TEST_F(UpdateRoadTest, ClosingTheWindowMidwayKeepsTheOldFilesAndTheAgentServing) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.started());
    WriteUpdaterPort(ftp.port());
    ftp.Put("update.ini", "[TextCaption]\nfileName=" + agent_ + "\nfilecount=3\nfilename0=" +
                              agent_ + "\nfilename1=big.dat\nfilename2=update\n");
    ftp.Put(agent_, "new agent");
    ftp.Put("big.dat", std::string(8 << 20, 'd'));
    ftp.Put("update", "new updater");
    std::filesystem::copy_file(ProgramDir() + "Kestrel", folder_.File(agent_));
    test::WriteAgentSettings(AgentIni());
    const std::string oldAgent = TempDir::Read(folder_.File(agent_));

    ChildProcess agent(folder_.File(agent_), {}, kProgramEnv);
    const std::string log = folder_.File("log/") + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log";
    for (int i = 0;
         i < 500 && TempDir::Read(log).find("创建任务处理线程和心跳线程") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", "1");  // as the hand-off does
    // Real time: half a second before each file leaves time to close the window midway.
    std::vector<std::string> env = kProgramEnv;
    env.back() = "KESTREL_TIME_SCALE=1";
    ChildProcess update(updater_, {"http://127.0.0.1/x"}, env);
    auto staging = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            if (entry.path().filename().string()[0] == '.') return true;
        }
        return false;
    };
    for (int i = 0; i < 1000 && !staging(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(staging()) << update.Stderr();
    EXPECT_EQ(update.Terminate(), 0) << update.Stderr();

    EXPECT_TRUE(agent.Running()) << agent.Stderr();
    EXPECT_EQ(TempDir::Read(folder_.File(agent_)), oldAgent);
    EXPECT_FALSE(TempDir::Exists(folder_.File("big.dat")));
    EXPECT_FALSE(TempDir::Exists(folder_.File("update1")));
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_EQ(update.Stderr().find("prompt:"), std::string::npos) << update.Stderr();
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

// The agent asks the central server (server-sim), the user says Yes, the agent starts the
// updater, which fetches the list and the two programs from the FTP server, ends the agent,
// puts the files in place and starts the agent again; that start swaps in the new updater.
TEST_F(UpdateRoadTest, FromTheVersionCheckToTheRestartedAgent) {
    const std::string marker = "\nnew build " + std::to_string(getpid());
    FtpServer ftp;
    ASSERT_TRUE(ftp.started());
    WriteUpdaterPort(ftp.port());
    ftp.Put("update.ini", "[TextCaption]\r\nfileName=" + agent_ + "\r\nfilecount=2\r\nfilename0=" +
                              agent_ + "\r\nfilename1=update\r\n");
    // New builds: the programs with a mark at their end, which the loader ignores.
    ftp.Put(agent_, TempDir::Read(ProgramDir() + "Kestrel") + marker);
    ftp.Put("update", TempDir::Read(ProgramDir() + "update") + marker);

    auto server = std::make_unique<ChildProcess>(
        ProgramDir() + "server-sim",
        std::vector<std::string>{"--port", "0", "--result", "0", "--ftp-ip",
                                 "http://127.0.0.1/KestrelUpdate"});
    const std::string port = server->WaitForMatch("listening on 127\\.0\\.0\\.1:([0-9]+)", 10s);
    ASSERT_FALSE(port.empty()) << server->Stderr();

    std::filesystem::copy_file(ProgramDir() + "Kestrel", folder_.File(agent_));
    test::WriteAgentSettings(AgentIni(), {{"ServerAddr", "http://127.0.0.1:" + port}});
    std::vector<std::string> env = kProgramEnv;
    env.push_back("KESTREL_UNATTENDED_ANSWER=yes");
    ChildProcess agent(folder_.File(agent_), {}, env);
    ASSERT_TRUE(agent.started());

    // Once the agent has asked, the server says "up to date", so the restarted agent stays.
    ASSERT_TRUE(server->WaitForOutput("CmdType=version", 30s)) << agent.Stderr();
    server->Terminate();
    server = std::make_unique<ChildProcess>(
        ProgramDir() + "server-sim", std::vector<std::string>{"--port", port, "--result", "1"});
    ASSERT_FALSE(server->WaitForMatch("listening on 127\\.0\\.0\\.1:([0-9]+)", 10s).empty());

    // The first agent is ended by SIGTERM and shuts down normally.
    EXPECT_EQ(agent.Wait(60s), 0) << agent.Stderr();
    // The updater and the agent it starts write to the first agent's error output.
    EXPECT_TRUE(agent.WaitForOutput("prompt: 提示: 程序更新成功，请重新登录！", 60s))
        << agent.Stderr();

    // The restarted agent: a new process, the new build, the new updater swapped in.
    auto restarted = [&] {
        for (const auto& entry : ProcessTable::Snapshot()) {
            if (entry.exePath == folder_.File(agent_) && entry.pid != agent.pid()) return entry.pid;
        }
        return ProcessId{0};
    };
    ProcessId second = 0;
    for (int i = 0; i < 1000 && (second = restarted()) == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_NE(second, 0) << agent.Stderr();
    for (int i = 0; i < 1000 && TempDir::Exists(folder_.File("update1")); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string agentFile = TempDir::Read(folder_.File(agent_));
    const std::string updaterFile = TempDir::Read(folder_.File("update"));
    EXPECT_EQ(agentFile.substr(agentFile.size() - marker.size()), marker);
    EXPECT_EQ(updaterFile.substr(updaterFile.size() - marker.size()), marker);
    EXPECT_FALSE(TempDir::Exists(folder_.File("update1")));
    EXPECT_EQ(TempDir::Read(folder_.File("update.ini")),
              TempDir::Read(ftp.UpdateFolder() + "update.ini"));
    for (int i = 0; i < 500 && ShowUpdateTip() != "0"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ShowUpdateTip(), "0");
    EXPECT_EQ(ProfileFile::ReadString(AgentIni(), "General", "ShowWindow", ""), "1");

    // It runs for good: it answers SIGTERM with its normal shutdown.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ProcessTable::HasExited(second));
    ASSERT_TRUE(ProcessTable::Terminate(second));
    EXPECT_TRUE(ProcessTable::WaitForExit({second}, 30s));
}

// The agent serves while the release downloads: a card swipe gets its answer from the running
// agent, and only once everything is here is it ended and started again.
TEST_F(UpdateRoadTest, ACardSwipeIsAnsweredWhileTheReleaseDownloads) {
    // Eight megabytes a second: the 16 MB below and the agent take a few seconds, well inside the
    // run's (scaled) deadline.
    FtpServer ftp(8 << 20);
    ASSERT_TRUE(ftp.started());
    WriteUpdaterPort(ftp.port());
    const std::string marker = "\nnew build " + std::to_string(getpid());
    ftp.Put("update.ini", "[TextCaption]\nfileName=" + agent_ +
                              "\nfilecount=2\nfilename0=big.dat\nfilename1=" + agent_ + "\n");
    ftp.Put("big.dat", std::string(16 << 20, 'd'));
    ftp.Put(agent_, TempDir::Read(ProgramDir() + "Kestrel") + marker);
    std::filesystem::copy_file(ProgramDir() + "Kestrel", folder_.File(agent_));
    test::WriteAgentSettings(AgentIni());
    ChildProcess agent(folder_.File(agent_), {}, kProgramEnv);
    ASSERT_TRUE(agent.WaitForOutput("Kestrel: settings: ", 30s)) << agent.Stderr();

    ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", "1");  // as the hand-off does
    ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
    auto staging = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            if (entry.path().filename().string()[0] == '.') return true;
        }
        return false;
    };
    for (int i = 0; i < 2000 && !staging(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(staging()) << update.Stderr();

    ChildProcess host(ProgramDir() + "host-sim",
                      {"swipe", "--card", "1234", "--cert-no", "110101", "--wait-result", "30"});
    EXPECT_EQ(host.Wait(60s), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("CaptureResult size=336"), std::string::npos) << host.Stdout();
    EXPECT_TRUE(update.Running()) << "the swipe was answered after the download";
    EXPECT_TRUE(staging());

    // Then the agent is ended, the new one put in place and started.
    EXPECT_EQ(update.Wait(60s), 0) << update.Stderr();
    EXPECT_EQ(agent.Wait(10s), 0) << agent.Stderr() << update.Stderr();
    const std::string agentFile = TempDir::Read(folder_.File(agent_));
    EXPECT_EQ(agentFile.substr(agentFile.size() - marker.size()), marker);
    bool restarted = false;
    for (int i = 0;
         i < 500 && !(restarted = AgentProcesses::IsProcessRunning(folder_.File(agent_))); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(restarted) << update.Stderr();
}

// The updater killed at any moment of a run, then the user's next logon: the autostart entry
// still names the agent (the hand-off keeps it), and the agent it starts runs, or one already
// does.
TEST_F(UpdateRoadTest, AfterTheUpdaterIsKilledAtAnyMomentTheNextLogonHasAnAgent) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.started());
    WriteUpdaterPort(ftp.port());
    ftp.Put("update.ini", "[TextCaption]\nfileName=" + agent_ +
                              "\nfilecount=2\nfilename0=big.dat\nfilename1=" + agent_ + "\n");
    ftp.Put("big.dat", std::string(16 << 20, 'd'));
    ftp.Put(agent_, TempDir::Read(ProgramDir() + "Kestrel") + "\nnew build");
    std::filesystem::copy_file(ProgramDir() + "Kestrel", folder_.File(agent_));
    const std::string agentPath = folder_.File(agent_);
    for (int delayMs : {50, 200, 400, 700, 1000, 1500}) {
        SCOPED_TRACE(std::to_string(delayMs) + " ms");
        test::WriteAgentSettings(AgentIni());
        {
            ChildProcess agent(agentPath, {}, kProgramEnv);
            ASSERT_TRUE(agent.WaitForOutput("Kestrel: settings: ", 30s)) << agent.Stderr();
            ASSERT_EQ(Autostart::RegisteredPath(), agentPath);
            ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", "1");
            ChildProcess update(updater_, {"http://127.0.0.1/x"}, kProgramEnv);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            update.Signal(SIGKILL);
            update.Wait(10s);
            // The logoff: every agent of the session ends.
            AgentProcesses::End(agentPath, 20s, 5s);
        }
        // The logon starts what the autostart entry names.
        EXPECT_EQ(Autostart::RegisteredPath(), agentPath);
        ChildProcess logon(Autostart::RegisteredPath(), {}, kProgramEnv);
        EXPECT_TRUE(logon.WaitForOutput("Kestrel: settings: ", 30s)) << logon.Stderr();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(logon.Running()) << logon.Stderr();
        EXPECT_EQ(logon.Terminate(), 0) << logon.Stderr();
    }
}

}  // namespace
}  // namespace kestrel
