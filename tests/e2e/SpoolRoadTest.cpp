// Card swipes while the central server is down, with the real programs: server-sim is stopped and
// started again on the same port, the agent is killed with uploads still in its spool or in the
// middle of one, and the spool's file system fills up. Every capture reaches a server exactly
// once, in the order of the swipes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/RawHttpServer.h"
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

// The certificate numbers of the uploads a server-sim has logged, in arrival order.
std::vector<std::string> Uploads(const ChildProcess& server) {
    static const std::regex upload("CmdType=SaveCaptureData .*CertifiNum=(\\S+)");
    std::vector<std::string> numbers;
    const std::string out = server.Stdout();
    for (std::sregex_iterator it(out.begin(), out.end(), upload), end; it != end; ++it)
        numbers.push_back((*it)[1]);
    return numbers;
}

size_t SpoolFiles(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            if (name.size() > 7 && name.substr(name.size() - 7) == ".upload") ++count;
        }
        closedir(dir);
    }
    return count;
}

class SpoolRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder_ = std::make_unique<ChildProcess>(
            ProgramDir() + "recorder-sim",
            std::vector<std::string>{"--port", "0", "--family", "1", "--width", "320", "--height",
                                     "240"});
        recorderPort_ = recorder_->WaitForPort("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
        ASSERT_NE(recorderPort_, 0) << recorder_->Stderr();
        StartServer("0");
        serverPort_ = server_->WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_NE(serverPort_, 0) << server_->Stderr();
        agentPath_ = folder_.Install("Kestrel");
        UseServer("http://127.0.0.1:" + std::to_string(serverPort_));
    }

    void UseServer(const std::string& address) {
        folder_.WriteSettings({{"ServerAddr", address},
                               {"DeviceType", "1"},
                               {"DevicePort", std::to_string(recorderPort_)},
                               {"ShowWindow", "1"}});
    }

    void StartServer(const std::string& port) {
        server_ = std::make_unique<ChildProcess>(ProgramDir() + "server-sim",
                                                 std::vector<std::string>{"--port", port});
    }
    // server-sim again on the port of the first one.
    void RestartServer() {
        StartServer(std::to_string(serverPort_));
        ASSERT_EQ(server_->WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)"), serverPort_)
            << server_->Stderr();
    }
    // The agent, or a program that ends by running it in its place (args then name it).
    void StartAgent(const std::string& program = "", const std::vector<std::string>& args = {}) {
        agent_ = std::make_unique<ChildProcess>(
            program.empty() ? agentPath_ : program, args,
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1",
                                     "KESTREL_TIME_SCALE=5"});
        ASSERT_TRUE(agent_->WaitForOutput("upload spool", 20s)) << agent_->Stderr();
    }
    // One swipe, not waiting for its result.
    void SwipeOnly(const std::string& certNo) {
        ChildProcess host(ProgramDir() + "host-sim",
                          {"swipe", "--card", "6222", "--name", "Zhang", "--cert-no", certNo});
        ASSERT_EQ(host.Wait(30s), 0) << host.Stdout() << host.Stderr();
    }
    // One swipe, answered by the agent with result 1.
    void Swipe(const std::string& certNo) {
        ChildProcess host(ProgramDir() + "host-sim", {"swipe", "--card", "6222", "--name", "Zhang",
                                                      "--cert-no", certNo, "--wait-result", "60"});
        ASSERT_EQ(host.Wait(90s), 0) << host.Stdout() << host.Stderr() << agent_->Stderr();
        EXPECT_NE(host.Stdout().find("result=1 "), std::string::npos) << host.Stdout();
    }

    ProgramFolder folder_;
    std::string agentPath_;
    std::unique_ptr<ChildProcess> recorder_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> agent_;
    int recorderPort_ = 0;
    int serverPort_ = 0;
};

TEST_F(SpoolRoad, AnOutageAndAKilledAgentLoseNoCapture) {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(Swipe("S1"));
    EXPECT_EQ(Uploads(*server_), std::vector<std::string>{"S1"});

    // The server goes down for three swipes: the host is answered, the uploads wait on disk.
    EXPECT_EQ(server_->Terminate(), 0);
    for (const char* certNo : {"S2", "S3", "S4"}) ASSERT_NO_FATAL_FAILURE(Swipe(certNo));
    EXPECT_EQ(SpoolFiles(folder_.File("spool/")), 3u);

    // Back again: the next swipe's upload follows the three, in order, each once.
    ASSERT_NO_FATAL_FAILURE(RestartServer());
    ASSERT_NO_FATAL_FAILURE(Swipe("S5"));
    ASSERT_TRUE(test::WaitUntil([&] { return Uploads(*server_).size() >= 4; }, 30s, 20ms))
        << server_->Stdout();
    EXPECT_EQ(Uploads(*server_), (std::vector<std::string>{"S2", "S3", "S4", "S5"}));
    // The last upload's file goes once its 200 has been read, just after the server counted it.
    EXPECT_TRUE(
        test::WaitUntil([&] { return SpoolFiles(folder_.File("spool/")) == 0; }, 30s, 20ms));

    // Down again, and the agent is killed with one upload in its spool: the next start sends it.
    EXPECT_EQ(server_->Terminate(), 0);
    ASSERT_NO_FATAL_FAILURE(Swipe("S6"));
    EXPECT_EQ(SpoolFiles(folder_.File("spool/")), 1u);
    agent_->Signal(SIGKILL);
    EXPECT_EQ(agent_->Wait(10s), 128 + SIGKILL);
    ASSERT_NO_FATAL_FAILURE(RestartServer());
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    EXPECT_NE(agent_->Stderr().find(": 1 files,"), std::string::npos) << agent_->Stderr();
    ASSERT_TRUE(test::WaitUntil([&] { return !Uploads(*server_).empty(); }, 30s, 20ms))
        << server_->Stdout();
    std::this_thread::sleep_for(300ms);  // room for a duplicate to show
    EXPECT_EQ(Uploads(*server_), std::vector<std::string>{"S6"});
    EXPECT_EQ(SpoolFiles(folder_.File("spool/")), 0u);
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

// Killed between the capture and the server's answer: the upload was stored before it was
// tried, so the next start sends it.
TEST_F(SpoolRoad, AnAgentKilledInTheMiddleOfAnUploadSendsItAtTheNextStart) {
    std::atomic<bool> release{false};
    test::RawHttpServer hanging([&](const test::RawSocket& peer, const std::string& request) {
        if (request.find("SaveCaptureData") == std::string::npos) {
            peer.SendAll(test::RawHttpServer::Reply(200, "<Response/>"));
            return;
        }
        while (!release.load() && !peer.PeerClosed(20)) {
        }
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};
    auto uploadArrived = [&] {
        for (const std::string& request : hanging.Requests()) {
            if (request.find("SaveCaptureData") != std::string::npos) return true;
        }
        return false;
    };
    UseServer(hanging.Url(""));
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(SwipeOnly("K1"));
    ASSERT_TRUE(test::WaitUntil(uploadArrived, 30s, 20ms)) << agent_->Stderr();
    agent_->Signal(SIGKILL);
    EXPECT_EQ(agent_->Wait(10s), 128 + SIGKILL);

    UseServer("http://127.0.0.1:" + std::to_string(serverPort_));
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    EXPECT_NE(agent_->Stderr().find(": 1 files,"), std::string::npos) << agent_->Stderr();
    ASSERT_TRUE(test::WaitUntil([&] { return !Uploads(*server_).empty(); }, 30s, 20ms))
        << server_->Stdout();
    EXPECT_EQ(Uploads(*server_), std::vector<std::string>{"K1"});
    EXPECT_TRUE(
        test::WaitUntil([&] { return SpoolFiles(folder_.File("spool/")) == 0; }, 30s, 20ms));
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

// The spool on a small file system that fills up while the server is down: the uploads the
// disk cannot take wait in memory, standard error says so once, and when the server is back
// every capture arrives, in order.
TEST_F(SpoolRoad, AFullFileSystemUnderTheSpoolLosesNoCapture) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string spool = folder_.File("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    EXPECT_EQ(server_->Terminate(), 0);
    // The mount lives in the agent's own mount namespace and ends with it.
    ASSERT_NO_FATAL_FAILURE(
        StartAgent("/usr/bin/unshare",
                   {"-m", "sh", "-c",
                    "mount -t tmpfs -o size=48k,mode=0700 kestrel-spool \"$0\" && exec \"$1\"",
                    spool, agentPath_}));
    const std::vector<std::string> swipes = {"F1", "F2", "F3", "F4", "F5", "F6"};
    for (const std::string& certNo : swipes) ASSERT_NO_FATAL_FAILURE(Swipe(certNo));
    const std::string diagnostics = agent_->Stderr();
    const size_t said = diagnostics.find("cannot be written");
    ASSERT_NE(said, std::string::npos) << "the disk never filled up: " << diagnostics;
    EXPECT_EQ(diagnostics.find("cannot be written", said + 1), std::string::npos) << diagnostics;

    ASSERT_NO_FATAL_FAILURE(RestartServer());
    ASSERT_NO_FATAL_FAILURE(Swipe("F7"));
    ASSERT_TRUE(test::WaitUntil([&] { return Uploads(*server_).size() >= 7; }, 30s, 20ms))
        << server_->Stdout();
    std::this_thread::sleep_for(300ms);  // room for a duplicate to show
    EXPECT_EQ(Uploads(*server_),
              (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "F6", "F7"}));
    EXPECT_EQ(agent_->Terminate(), 0) << agent_->Stderr();
}

}  // namespace
}  // namespace kestrel
