// The update run against a real FTP server (pyftpdlib on loopback), with a stand-in agent
// (a copy of sleep under a name of this run's own) as the process that is ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/RawSocket.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/updater/RecordingView.h"
#include "tests/updater/ReleaseFixture.h"
#include "updater/AgentProcesses.h"
#include "updater/UpdateProcedure.h"
#include "updater/UpdateView.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FtpServer;
using test::RecordingView;
using test::TempDir;

// Each test gets its own FTP server, a temporary program folder holding a running agent, its
// settings and an old libvendor.so, and recorders for the view, the message boxes and the paths
// the run asks to open.
class UpdateProcedureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Timing is scaled down 50 times: the 500 ms pause before each file becomes 500 / 50 = 10
        // ms.
        timing::SetScale(50);  // the pause before each file: 10 ms
        ASSERT_TRUE(server_.started()) << server_.Output();
        // The process id in the name makes the agent file name unique to this test process, so
        // looking up the running agent by its path finds only this one.
        agent_ = "StandInAgent-" + std::to_string(getpid());
        // ShowUpdateTip starts at 1 so the tests can see whether a run set it to 0.
        test::MakeProgramFolder(dir_, agent_, "[General]\nShowUpdateTip=1\nShowWindow=1\n");
        TempDir::Write(dir_.File("libvendor.so"), "old library");
    }
    // timing::SetScale sets namespace-level state, so it is set back to 1 after every test,
    // including the tests that change it themselves.
    void TearDown() override { timing::SetScale(1); }

    std::string AgentIni() const { return dir_.File(agent_ + ".ini"); }
    std::string ShowUpdateTip() const {
        // The default "(missing)" keeps a deleted key apart from the values "0" and "1".
        return ProfileFile::ReadString(AgentIni(), "General", "ShowUpdateTip", "(missing)");
    }
    std::unique_ptr<ChildProcess> StartAgent() {
        return test::StartStandInAgent(dir_.File(agent_));
    }
    // The server's list: fileName = the agent, then the given names.
    void PutList(const std::vector<std::string>& names) {
        // The list uses CRLF line ends, and filecount equals names.size(); for example {agent_,
        // "UPDATE"} gives filecount=2, filename0=<agent>, filename1=UPDATE.
        std::string text = "[TextCaption]\r\nfileName=" + agent_ +
                           "\r\nfilecount=" + std::to_string(names.size()) + "\r\n";
        for (size_t i = 0; i < names.size(); ++i) {
            text += "filename" + std::to_string(i) + "=" + names[i] + "\r\n";
        }
        server_.Put("update.ini", text);
    }
    UpdateProcedure::Setup MakeSetup(const std::string& password = FtpServer::kPassword) {
        UpdateProcedure::Setup setup =
            test::ReleaseSetup(dir_, server_, " http://127.0.0.1/catch ", password);
        // open only records the path and reports success, so no program is ever launched; opened_
        // shows what the run would have started.
        setup.open = [this](const std::string& path) {
            opened_.push_back(path);
            return true;
        };
        return setup;
    }
    UpdateProcedure::Outcome Run(UpdateProcedure::Setup setup) {
        UpdateProcedure procedure(std::move(setup), view_, prompts_);
        UpdateProcedure::Outcome outcome = procedure.RunUpdate();
        // The problem text is copied out before the procedure goes out of scope, so failed
        // expectations can print it.
        problem_ = procedure.problem();
        return outcome;
    }
    // The folder's files and their contents, hidden ones included.
    std::map<std::string, std::string> Folder() const {
        std::map<std::string, std::string> files;
        // Every entry is read, hidden ones included, and the map is ordered by name, so any
        // leftover file or changed content shows up in one comparison.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            files[entry.path().filename().string()] = TempDir::Read(entry.path().string());
        }
        return files;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        // Joining caption and text lets a single vector comparison check the number, order and
        // wording of the messages.
        for (const auto& box : prompts_.boxes) texts.push_back(box.caption + ": " + box.text);
        return texts;
    }

    FtpServer server_;
    TempDir dir_;
    std::string agent_;
    RecordingView view_;
    test::RecordingPrompts prompts_;
    std::vector<std::string> opened_;
    std::string problem_;
};

TEST_F(UpdateProcedureTest, AgentAndUpdaterArePutInPlaceAndTheAgentStartedAgain) {
    PutList({agent_, "UPDATE"});
    server_.Put(agent_, "new agent");
    server_.Put("UPDATE", "new updater");
    auto agent = StartAgent();
    // Precondition: the agent must be found running by its path, or the SIGTERM check below would
    // prove nothing.
    ASSERT_TRUE(AgentProcesses::IsProcessRunning(dir_.File(agent_)));

    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kUpdated) << problem_;
    // Wait reports a death by signal as 128 plus the signal number: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(agent->Wait(5s), 128 + SIGTERM);  // ended by SIGTERM
    EXPECT_EQ(TempDir::Read(dir_.File(agent_)), "new agent");
    // The listed name UPDATE is stored locally as update1, so the updater's own file update keeps
    // its old contents.
    EXPECT_EQ(TempDir::Read(dir_.File("update1")), "new updater");
    EXPECT_EQ(TempDir::Read(dir_.File("update")), "old updater");
    // The downloaded list replaces the local update.ini byte for byte.
    EXPECT_EQ(TempDir::Read(dir_.File("update.ini")),
              TempDir::Read(server_.UpdateFolder() + "update.ini"));
    // Both downloaded programs must be left executable.
    EXPECT_EQ(access(dir_.File("update1").c_str(), X_OK), 0);
    EXPECT_EQ(access(dir_.File(agent_).c_str(), X_OK), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"提示: 程序更新成功，请重新登录！"});
    EXPECT_EQ(prompts_.boxes.at(0).icon, UserPrompts::Icon::None);
    // open is called once, with the agent's path, to start the agent again.
    EXPECT_EQ(opened_, std::vector<std::string>{dir_.File(agent_)});
    EXPECT_EQ(view_.closed, 1);
    EXPECT_EQ(view_.downloadFailed, 0);
    EXPECT_EQ(ShowUpdateTip(), "1");  // the agent's own start resets it
    // A successful run leaves no hidden entry in the folder.
    for (const auto& [name, content] : Folder()) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(UpdateProcedureTest, AnEmptyListEndsAndRestartsTheAgentAndChangesOnlyTheList) {
    PutList({});
    auto agent = StartAgent();
    auto before = Folder();
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kUpdated) << problem_;
    EXPECT_EQ(agent->Wait(5s), 128 + SIGTERM);
    auto after = Folder();
    // operator[] yields an empty string for a name that is missing, so this comparison also holds
    // when the folder had no update.ini before.
    EXPECT_NE(after["update.ini"], before["update.ini"]);
    after.erase("update.ini");
    before.erase("update.ini");
    // Apart from update.ini, every file and its contents are unchanged, yet the agent was still
    // ended and started again.
    EXPECT_EQ(after, before);
    EXPECT_EQ(Texts(), std::vector<std::string>{"提示: 程序更新成功，请重新登录！"});
    EXPECT_EQ(opened_, std::vector<std::string>{dir_.File(agent_)});
}

TEST_F(UpdateProcedureTest, NoListOnTheServerMeansNoUpdateAndTheWindowStays) {
    auto agent = StartAgent();
    const auto before = Folder();
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kNoUpdate);
    // With no list on the server, the run's only change is setting ShowUpdateTip to 0, so the
    // settings file is left out of the folder comparison below.
    EXPECT_EQ(ShowUpdateTip(), "0");
    EXPECT_TRUE(prompts_.boxes.empty());
    EXPECT_EQ(view_.closed, 0);
    EXPECT_EQ(view_.downloadFailed, 0);
    EXPECT_TRUE(agent->Running());
    EXPECT_TRUE(opened_.empty());
    auto after = Folder();
    after.erase(agent_ + ".ini");
    auto expected = before;
    expected.erase(agent_ + ".ini");
    EXPECT_EQ(after, expected);
}

TEST_F(UpdateProcedureTest, WithoutTheUpdateFolderTheListIsLookedForWhereTheLoginStarts) {
    // With the update folder removed, the list and the file exist only at the server root.
    std::filesystem::remove_all(server_.root() + "update");
    TempDir::Write(server_.root() + "update.ini",
                   "[TextCaption]\nfileName=" + agent_ + "\nfilecount=1\nfilename0=libvendor.so\n");
    TempDir::Write(server_.root() + "libvendor.so", "new library");
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kUpdated) << problem_;
    EXPECT_EQ(TempDir::Read(dir_.File("libvendor.so")), "new library");
    EXPECT_TRUE(opened_.empty() == false);
}

TEST_F(UpdateProcedureTest, AFailedLoginTouchesNothing) {
    PutList({agent_});
    server_.Put(agent_, "new agent");
    auto agent = StartAgent();
    const auto before = Folder();
    for (const char* address : {"http://127.0.0.1/x", "ftp://127.0.0.1/x", ""}) {
        // The recorders belong to the fixture, so they are cleared on each round to check every
        // address on its own.
        prompts_.boxes.clear();
        view_.closed = 0;
        const std::string password =
            std::string(address) == "http://127.0.0.1/x" ? "wrong password" : FtpServer::kPassword;
        UpdateProcedure::Setup setup = MakeSetup(password);
        setup.commandLine = address;
        EXPECT_EQ(Run(std::move(setup)), UpdateProcedure::Outcome::kConnectionFailed) << address;
        EXPECT_EQ(Texts(), std::vector<std::string>{"提示: 更新文件失败，请稍后重试！"}) << address;
        EXPECT_EQ(view_.closed, 1);
        EXPECT_EQ(view_.downloadFailed, 0);
    }
    // before was taken ahead of the loop, so the three failed runs together changed nothing, the
    // settings file included.
    EXPECT_EQ(Folder(), before);  // ShowUpdateTip stays "1"
    EXPECT_EQ(ShowUpdateTip(), "1");
    EXPECT_TRUE(agent->Running());
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateProcedureTest, AMissingFileKeepsTheOldFilesAndTheAgentServing) {
    // missing.so is never put on the server, so its download fails after the others have
    // succeeded.
    PutList({agent_, "libvendor.so", "missing.so", "update"});
    server_.Put(agent_, "new agent");
    server_.Put("libvendor.so", "new library");
    server_.Put("update", "new updater");
    auto agent = StartAgent();
    auto before = Folder();
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kDownloadFailed);
    EXPECT_NE(problem_.find("missing.so"), std::string::npos) << problem_;
    EXPECT_EQ(view_.downloadFailed, 1);  // the window shows the message, once
    EXPECT_EQ(view_.closed, 0);
    EXPECT_TRUE(prompts_.boxes.empty());
    // Nothing was put in place, so the agent was never ended.
    EXPECT_TRUE(agent->Running());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(ShowUpdateTip(), "0");
    auto after = Folder();
    // The settings file is left out because the failed run set ShowUpdateTip to 0.
    before.erase(agent_ + ".ini");
    after.erase(agent_ + ".ini");
    EXPECT_EQ(after, before);  // every old file, nothing staged left
}

TEST_F(UpdateProcedureTest, AHostileListIsRefusedBeforeAnythingIsEndedOrWritten) {
    const std::string hostile[] = {"../escaped", "/tmp/absolute", "sub/dir", "back\\slash",
                                   "x..y",       ".hidden",       "",        "ctl\x01"};
    auto agent = StartAgent();
    const auto before = Folder();
    for (const std::string& name : hostile) {
        PutList({agent_, name});
        view_.downloadFailed = 0;
        // The settings file is rewritten with ShowUpdateTip=1 on every round, so each run's reset
        // to 0 is seen afresh.
        TempDir::Write(AgentIni(), "[General]\nShowUpdateTip=1\nShowWindow=1\n");
        EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kDownloadFailed) << name;
        EXPECT_EQ(view_.downloadFailed, 1) << name;
        EXPECT_EQ(ShowUpdateTip(), "0");
        auto after = Folder();
        // The settings file is the one expected difference, so it is copied over from before.
        after[agent_ + ".ini"] = before.at(agent_ + ".ini");
        EXPECT_EQ(after, before) << name;
    }
    // An oversized list is refused the same way.
    server_.Put("update.ini", "[TextCaption]\nfilecount=0\n;" + std::string(70000, 'x') + "\n");
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kDownloadFailed);
    EXPECT_NE(problem_.find("larger than"), std::string::npos) << problem_;
    EXPECT_TRUE(agent->Running());
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(prompts_.boxes.empty());
}

TEST_F(UpdateProcedureTest, AListWithoutAnAgentEndsNothingAndOpensTheFolder) {
    // The list has no fileName, so no agent is named, none is ended, and the folder path is opened
    // instead.
    server_.Put("update.ini", "[TextCaption]\nfilecount=1\nfilename0=libvendor.so\n");
    server_.Put("libvendor.so", "new library");
    auto agent = StartAgent();
    EXPECT_EQ(Run(MakeSetup()), UpdateProcedure::Outcome::kUpdated) << problem_;
    EXPECT_TRUE(agent->Running());
    EXPECT_EQ(opened_, std::vector<std::string>{dir_.path()});
    EXPECT_EQ(TempDir::Read(dir_.File("libvendor.so")), "new library");
}

TEST_F(UpdateProcedureTest, CancellingWhileItDownloadsPutsNothingInPlaceAndLeavesTheAgent) {
    // At scale 1 each file is preceded by a 500 ms pause, which leaves time to cancel.
    timing::SetScale(1);  // half a second before each file: time to cancel
    PutList({agent_, "libvendor.so"});
    server_.Put(agent_, "new agent");
    server_.Put("libvendor.so", "new library");
    auto agent = StartAgent();
    auto before = Folder();
    UpdateProcedure procedure(MakeSetup(), view_, prompts_);
    std::thread canceller([&] {
        // Once the list has arrived, the run is among the files.
        for (int i = 0; i < 500 && Folder().size() == before.size(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        procedure.Cancel();
    });
    EXPECT_EQ(procedure.RunUpdate(), UpdateProcedure::Outcome::kCancelled);
    canceller.join();
    EXPECT_TRUE(agent->Running()) << "a cancel before the agent was ended must leave it";
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(prompts_.boxes.empty());
    EXPECT_EQ(view_.downloadFailed + view_.closed, 0);
    // An exact match, settings file included, shows the cancelled run wrote nothing and left
    // nothing staged.
    EXPECT_EQ(Folder(), before);
}

// An agent that does not end on SIGTERM is killed, and only then is anything put in place: one
// agent runs at the end, never two.
TEST_F(UpdateProcedureTest, AnAgentThatIgnoresSigtermIsKilledBeforeTheFilesGoInPlace) {
    std::filesystem::remove(dir_.File(agent_));
    // The agent file is replaced with process_probe, which is started with "stubborn" and waited
    // on until it prints "ready", before the run begins.
    std::filesystem::copy_file(Paths::ModuleDirectory() + "process_probe", dir_.File(agent_));
    PutList({agent_, "libvendor.so"});
    server_.Put(agent_, "new agent");
    server_.Put("libvendor.so", "new library");
    ChildProcess agent(dir_.File(agent_), {"stubborn"});
    ASSERT_TRUE(agent.WaitForOutput("ready", 10s));
    UpdateProcedure::Setup setup = MakeSetup();
    // How long the run waits after SIGTERM before it kills the agent.
    setup.agentExitWait = 300ms;
    // The check runs at the moment of the restart: the old agent must already be dead by SIGKILL,
    // and Wait(0ms) returns without blocking.
    setup.open = [this, &agent](const std::string& path) {
        // The old agent is gone before the new one is started.
        EXPECT_FALSE(AgentProcesses::IsProcessRunning(dir_.File(agent_)));
        EXPECT_EQ(agent.Wait(0ms), 128 + SIGKILL);
        opened_.push_back(path);
        return true;
    };
    EXPECT_EQ(Run(std::move(setup)), UpdateProcedure::Outcome::kUpdated) << problem_;
    EXPECT_EQ(agent.Wait(1s), 128 + SIGKILL);
    EXPECT_EQ(TempDir::Read(dir_.File(agent_)), "new agent");
    EXPECT_EQ(opened_, std::vector<std::string>{dir_.File(agent_)});
    EXPECT_EQ(Texts(), std::vector<std::string>{"提示: 程序更新成功，请重新登录！"});
}

// A second update of the same folder while one runs ends at once and touches nothing; the first
// one carries on undisturbed.
TEST_F(UpdateProcedureTest, ASecondUpdateDuringARunEndsAtOnceTouchingNothing) {
    timing::SetScale(1);  // half a second before each file: the first run is long enough
    PutList({agent_, "libvendor.so"});
    server_.Put(agent_, "new agent");
    server_.Put("libvendor.so", "new library");
    auto agent = StartAgent();
    const size_t files = Folder().size();
    UpdateProcedure first(MakeSetup(), view_, prompts_);
    UpdateProcedure::Outcome firstOutcome{};
    // The first run works on its own thread so this thread can start a second one while it is
    // still going.
    std::thread run([&] { firstOutcome = first.RunUpdate(); });
    // The first run has staged its list.
    for (int i = 0; i < 500 && Folder().size() == files; ++i) std::this_thread::sleep_for(5ms);
    const auto staged = Folder();
    // The folder has grown, so the first run is under way before the second one starts.
    ASSERT_GT(staged.size(), files);

    RecordingView secondView;
    test::RecordingPrompts secondPrompts;
    std::vector<std::string> secondOpened;
    UpdateProcedure::Setup setup = MakeSetup();
    setup.open = [&secondOpened](const std::string& path) {
        secondOpened.push_back(path);
        return true;
    };
    UpdateProcedure second(std::move(setup), secondView, secondPrompts);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.RunUpdate(), UpdateProcedure::Outcome::kBusy);
    // kBusy within one second, while the first run pauses 500 ms before each file, shows the
    // second run does not wait for the first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_NE(second.problem().find("another update"), std::string::npos) << second.problem();
    EXPECT_TRUE(secondPrompts.boxes.empty());
    EXPECT_TRUE(secondOpened.empty());
    // ShowUpdateTip is still 1 at this point, so the second run did not write the settings.
    EXPECT_EQ(ShowUpdateTip(), "1");
    EXPECT_TRUE(agent->Running());

    run.join();
    EXPECT_EQ(firstOutcome, UpdateProcedure::Outcome::kUpdated) << first.problem();
    EXPECT_EQ(TempDir::Read(dir_.File(agent_)), "new agent");
    EXPECT_EQ(TempDir::Read(dir_.File("libvendor.so")), "new library");
    EXPECT_EQ(agent->Wait(5s), 128 + SIGTERM);
    // Free again once the first has ended.
    EXPECT_NE(UpdateProcedure(MakeSetup(), secondView, secondPrompts).RunUpdate(),
              UpdateProcedure::Outcome::kBusy);
}

// A server that never answers, one that stops sending, and one that trickles: each run ends
// within its bounds, the agent serving throughout and the folder as it was.
TEST_F(UpdateProcedureTest, SilentStallingAndTricklingServersEndTheRunWithinItsBounds) {
    struct Case {
        const char* name;
        int trickle;  // bytes a second; 0: a listener that never answers
        std::chrono::milliseconds stall;
        std::chrono::milliseconds deadline;
        UpdateProcedure::Outcome outcome;
        const char* reason;
    };
    // For the silent case find("") returns 0, so its reason check always passes; the stalling
    // server sends 1 byte a second and trips the 300 ms stall bound; the trickling one would need
    // about 1048576 / 4000 ≈ 262 s, so its 1.5 s deadline ends it first.
    const Case cases[] = {
        {"silent", 0, 300ms, 5s, UpdateProcedure::Outcome::kConnectionFailed, ""},
        {"stalling", 1, 300ms, 5s, UpdateProcedure::Outcome::kDownloadFailed, "stall bound"},
        {"trickling", 4000, 2s, 1500ms, UpdateProcedure::Outcome::kDownloadFailed, "deadline"},
    };
    auto agent = StartAgent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The slow server or the silent listener lives only for its own round.
        std::unique_ptr<FtpServer> slow;
        test::RawSocket silent;
        int port = 0;
        if (c.trickle > 0) {
            slow = std::make_unique<FtpServer>(c.trickle);
            ASSERT_TRUE(slow->started());
            std::string list =
                "[TextCaption]\nfileName=" + agent_ + "\nfilecount=1\nfilename0=libvendor.so\n";
            slow->Put("update.ini", list);
            slow->Put("libvendor.so", std::string(1 << 20, 'x'));
            port = slow->port();
        } else {
            silent = test::RawSocket::ListenOnLoopback();
            port = silent.LocalPort();
        }
        TempDir::Write(AgentIni(), "[General]\nShowUpdateTip=1\nShowWindow=1\n");
        const auto before = Folder();
        UpdateProcedure::Setup setup = MakeSetup();
        // The port points the run at this round's server instead of the fixture's.
        setup.ftp.port = port;
        setup.connect = 300ms;
        setup.stall = c.stall;
        setup.deadline = c.deadline;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(std::move(setup)), c.outcome) << problem_;
        const auto took = std::chrono::steady_clock::now() - start;
        // Limits: silent and stalling 5 s + 1.5 s = 6.5 s; trickling max(2 s, 1.5 s) + 1.5 s = 3.5
        // s.
        EXPECT_LT(took, std::max(c.stall, c.deadline) + 1500ms);
        EXPECT_NE(problem_.find(c.reason), std::string::npos) << problem_;
        EXPECT_TRUE(agent->Running());
        EXPECT_TRUE(opened_.empty());
        auto after = Folder();
        after.erase(agent_ + ".ini");
        auto expected = before;
        expected.erase(agent_ + ".ini");
        EXPECT_EQ(after, expected);
    }
}

// What does not fit is refused before the agent is ended: a release above the download bound,
// a folder that would be left without room.
TEST_F(UpdateProcedureTest, AReleaseThatDoesNotFitIsRefusedWhileTheAgentServes) {
    PutList({agent_, "libvendor.so"});
    server_.Put(agent_, "new agent");
    server_.Put("libvendor.so", "new library");
    auto agent = StartAgent();
    const auto before = Folder();
    struct Case {
        uint64_t maxDownload;
        uint64_t reserve;
        const char* reason;
    };
    // The first case allows 12 bytes while the two files alone hold 9 + 11 = 20; the second asks
    // to keep 1<<62 bytes free, more than any folder has.
    const Case cases[] = {{12, 0, "bytes an update may download"},
                          {1ULL << 30, 1ULL << 62, "not enough free space"}};
    for (const Case& c : cases) {
        TempDir::Write(AgentIni(), "[General]\nShowUpdateTip=1\nShowWindow=1\n");
        UpdateProcedure::Setup setup = MakeSetup();
        setup.ftp.maxDownloadBytes = c.maxDownload;
        setup.freeSpaceReserve = c.reserve;
        EXPECT_EQ(Run(std::move(setup)), UpdateProcedure::Outcome::kDownloadFailed) << c.reason;
        EXPECT_NE(problem_.find(c.reason), std::string::npos) << problem_;
        EXPECT_TRUE(agent->Running());
        EXPECT_TRUE(opened_.empty());
        auto after = Folder();
        // The settings file is the one expected difference, so it is copied over from before.
        after[agent_ + ".ini"] = before.at(agent_ + ".ini");
        EXPECT_EQ(after, before) << c.reason;
    }
}

// Settings that cannot be read leave it unknown whether releases must be signed: nothing is
// installed, and the reason is said.
TEST_F(UpdateProcedureTest, UnreadableSettingsRefuseTheUpdate) {
    PutList({agent_});
    server_.Put(agent_, "new agent");
    auto agent = StartAgent();
    UpdateProcedure::Setup setup = MakeSetup();
    // The setup is marked unreadable, so whether releases must be signed is unknown and the run
    // must install nothing.
    setup.ftp.unreadable = true;
    EXPECT_EQ(Run(std::move(setup)), UpdateProcedure::Outcome::kDownloadFailed);
    EXPECT_NE(problem_.find("cannot be read"), std::string::npos) << problem_;
    EXPECT_EQ(view_.downloadFailed, 1);
    EXPECT_TRUE(agent->Running());
    // The agent file still has its old contents.
    EXPECT_NE(TempDir::Read(dir_.File(agent_)), "new agent");
}

}  // namespace
}  // namespace kestrel
