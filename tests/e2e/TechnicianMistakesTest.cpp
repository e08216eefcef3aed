// The mistakes a technician makes when setting up a site, each with the real agent and the
// simulators: every one of them names its cause in one line on the agent's standard error, and
// the start-up banner tells what the agent runs with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Secrets.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::GeneralKeys;
using test::ProgramDir;
using test::ProgramFolder;
using test::TempDir;

// A password sealed under a key of a user the agent does not run as (another PC's key file).
std::string SealedElsewhere() {
    TempDir otherUser;
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CONFIG_HOME", otherUser.path().c_str(), 1);
    std::string sealed = Secrets::Protect("80613");
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    return sealed;
}

// One site mistake per test instance: the keys to write, which simulators to start and with what
// arguments, whether a card swipe is needed, and the text the agent's standard error must contain.
struct Mistake {
    const char* name;
    GeneralKeys keys;                       // over the recorder's and the server's address
    std::vector<std::string> recorderArgs;  // recorder-sim runs unless empty
    std::vector<std::string> serverArgs;    // server-sim runs unless empty
    bool swipe;                             // the cause shows on a card swipe
    const char* line;                       // what standard error says
};

// The parameterized suite keeps no state of its own; each instance runs
// NamesItsCauseOnStandardError with one Mistake and is named after Mistake::name.
class TechnicianMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(TechnicianMistake, NamesItsCauseOnStandardError) {
    const Mistake& mistake = GetParam();
    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    GeneralKeys keys;
    // The simulators are owned here and declared before the agent, so they are destroyed after it
    // and keep serving until the agent has been terminated.
    std::vector<std::unique_ptr<ChildProcess>> peers;
    if (!mistake.recorderArgs.empty()) {
        // Port 0 lets recorder-sim pick a free port, which WaitForPort reads back from its banner;
        // the mistake's own recorder arguments, such as --family, are appended after these.
        std::vector<std::string> args = {"--port", "0", "--width", "64", "--height", "48"};
        args.insert(args.end(), mistake.recorderArgs.begin(), mistake.recorderArgs.end());
        peers.push_back(std::make_unique<ChildProcess>(ProgramDir() + "recorder-sim", args));
        const int port = peers.back()->WaitForPort("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
        ASSERT_NE(port, 0) << peers.back()->Stderr();
        keys.push_back({"DevicePort", std::to_string(port)});
    }
    if (!mistake.serverArgs.empty()) {
        peers.push_back(
            std::make_unique<ChildProcess>(ProgramDir() + "server-sim", mistake.serverArgs));
        const int port = peers.back()->WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)");
        // WaitForPort yields 0 when no banner matched; the ASSERT ends the test before any key
        // names a dead peer.
        ASSERT_NE(port, 0) << peers.back()->Stderr();
        keys.push_back({"ServerAddr", "http://127.0.0.1:" + std::to_string(port)});
    }
    // The mistake's keys come after the simulator addresses, so ClosedPort, which starts no
    // recorder, supplies its own DevicePort=9 and nothing in the test listens there.
    keys.insert(keys.end(), mistake.keys.begin(), mistake.keys.end());
    for (auto& key : keys) {
        // The placeholder is swapped for a real sealed value at run time, because sealing needs a
        // temporary folder and environment that the static table below cannot create.
        if (key.second == "<sealed elsewhere>") key.second = SealedElsewhere();
    }
    folder.WriteSettings(keys);

    ChildProcess agent(
        agentPath, {},
        {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1", "KESTREL_TIME_SCALE=5"});
    // The settings banner shows that the agent has read its profile; only then is a swipe sent, so
    // the swipe cannot arrive before the agent is ready.
    ASSERT_TRUE(agent.WaitForOutput("Kestrel: settings: ", 20s)) << agent.Stderr();
    if (mistake.swipe) {
        ChildProcess host(ProgramDir() + "host-sim",
                          {"swipe", "--card", "6222000011112222", "--cert-type", "1", "--cert-no",
                           "110101199003077777", "--path", folder.File("swipe.bmp")});
        // Without --wait-result, an exit status of 0 only means the swipe was delivered; the
        // agent's answer is not awaited.
        EXPECT_EQ(host.Wait(20s), 0) << host.Stdout() << host.Stderr();
    }
    EXPECT_TRUE(agent.WaitForOutput(mistake.line, 20s)) << agent.Stderr();
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

// UnreachableServer's expected line ends after the colon, so any cause text may follow it;
// ServerAnswers500 gives server-sim its whole argument list, including --port 0.
INSTANTIATE_TEST_SUITE_P(
    Site, TechnicianMistake,
    ::testing::Values(
        Mistake{"WrongPassword",
                {{"DevicePwd", "8061"}},
                {"--family", "1"},
                {},
                true,
                "refused user \"admin\": wrong recorder user or password (DeviceUser, DevicePwd)"},
        Mistake{"WrongFamily",
                {{"DeviceType", "1"}},
                {"--family", "2"},
                {},
                true,
                "is not of family DeviceType=1 (海康, HCNetSDK): wrong recorder family"},
        Mistake{"ClosedPort",
                {{"DevicePort", "9"}, {"DeviceType", "2"}},
                {},
                {},
                true,
                "recorder 127.0.0.1:9 unreachable: no connection or no answer"},
        Mistake{"UnreachableServer",
                {{"ServerAddr", "http://127.0.0.1:9"}},
                {},
                {},
                false,
                "central server http://127.0.0.1:9/catch.do unreachable: "},
        Mistake{"ServerAnswers500",
                {},
                {},
                {"--port", "0", "--status", "500"},
                false,
                "/catch.do answered with an error: HTTP 500"},
        Mistake{"PasswordSealedElsewhere",
                {{"DevicePwd", "<sealed elsewhere>"}},
                {},
                {},
                false,
                "the stored DevicePwd cannot be opened: it was sealed by another user or on "
                "another PC"}),
    [](const ::testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

// Unlike the parameterized runs, these two tests leave the agent at its normal time scale.
const std::vector<std::string> kAgentEnv = {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"};

TEST(TechnicianMistakeTest, NoSessionBusIsSaid) {
    ProgramFolder folder;
    std::vector<std::string> env = kAgentEnv;
    // Nothing ever creates the no-bus path inside the folder, so the session bus address names a
    // socket that does not exist.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.File("no-bus"));
    ChildProcess agent(folder.Install("Kestrel"), {}, env);
    EXPECT_TRUE(agent.WaitForOutput(
        "Kestrel: the host program cannot reach this agent, no card swipe will arrive: ", 20s))
        << agent.Stderr();
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
}

// The banner says what the agent runs with, never the password; a read-only program folder is
// said once at start, with a box while the window shows.
TEST(TechnicianMistakeTest, BannerAndReadOnlyProgramFolder) {
    ProgramFolder folder;
    const std::string agentPath = folder.Install("Kestrel");
    folder.WriteSettings({{"DevicePwd", "topsecret"}, {"CodePage", "GBK"}, {"DeviceId", "77"}});
    std::vector<std::string> command;
    // Root writes whatever the mode says, so chmod alone would not make the folder read-only;
    // under root the agent instead runs in its own mount namespace with the folder bind-mounted
    // read-only, and that mount ends with the agent.
    if (geteuid() == 0) {
        // Root writes into any folder whatever its mode: a read-only mount, in a mount namespace
        // of the agent's own.
        command = {"/usr/bin/unshare",
                   "--mount",
                   "--",
                   "/bin/sh",
                   "-c",
                   "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && exec \"$1\"",
                   folder.path(),
                   agentPath};
    } else {
        // Without root, removing the write bits is enough to make the folder unwritable for the
        // agent.
        ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
        command = {agentPath};
    }
    // command[0] is either unshare or the agent itself; everything after it becomes the argument
    // list.
    ChildProcess agent(command[0], {command.begin() + 1, command.end()}, kAgentEnv);
    ASSERT_TRUE(agent.WaitForOutput("Kestrel: settings: ", 20s)) << agent.Stderr();
    EXPECT_TRUE(agent.WaitForOutput("is not writable", 20s)) << agent.Stderr();
    EXPECT_TRUE(agent.WaitForOutput("prompt: 提示: 程序目录或配置文件不可写", 20s))
        << agent.Stderr();
    EXPECT_EQ(agent.Terminate(), 0) << agent.Stderr();
    // This puts back write permission for the non-root branch; under root the mode was never
    // changed, and the return value is not checked.
    chmod(folder.path().c_str(), 0755);

    // The banner checks read standard error only after Terminate has returned, so all of the
    // agent's output is present.
    const std::string err = agent.Stderr();
    EXPECT_NE(err.find("Kestrel: Kestrel 1.0.3 starting"), std::string::npos) << err;
    EXPECT_NE(err.find("code page GBK"), std::string::npos) << err;
    EXPECT_NE(err.find("DeviceId=77 DeviceType=1"), std::string::npos) << err;
    EXPECT_NE(err.find("DevicePwd=(set)"), std::string::npos) << err;
    // The banner reports only that a password is set; the value written at the top must appear
    // nowhere.
    EXPECT_EQ(err.find("topsecret"), std::string::npos) << err;
    // Each find resumes one character past the previous hit, so the loop counts every occurrence;
    // a count of exactly 1 shows the unwritable folder is reported once, not on every pass while
    // the window shows.
    size_t said = 0;
    for (size_t at = err.find("is not writable"); at != std::string::npos;
         at = err.find("is not writable", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << err;
}

}  // namespace
}  // namespace kestrel
