// Finding and ending the agent with real processes. Every stand-in runs from a file of this
// test's own folder, so no other program on the machine can be touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "updater/AgentProcesses.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

std::string Probe() {
    return Paths::ModuleDirectory() + "process_probe";
}

bool AwaitRunning(const std::string& path) {
    for (int i = 0; i < 200 && !AgentProcesses::IsProcessRunning(path); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return AgentProcesses::IsProcessRunning(path);
}

class AgentProcessesTest : public ::testing::Test {
  protected:
    // A program file named name in the test's folder: a copy of source (default: sleep).
    std::string Install(const std::string& name, const std::string& source = "/bin/sleep") {
        const std::string path = dir_.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(source, path);
        return path;
    }

    TempDir dir_;
};

TEST_F(AgentProcessesTest, EndsEveryRunningCopyAndTheirExitCanBeAwaited) {
    const std::string program = Install("Kestrel");
    ChildProcess first(program, {"60"});
    ChildProcess second(program, {"60"});
    ASSERT_TRUE(first.started() && second.started());
    ASSERT_TRUE(AwaitRunning(program));

    std::vector<ProcessId> ended = AgentProcesses::TerminateProcesses(program);
    std::sort(ended.begin(), ended.end());
    std::vector<ProcessId> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(first.Wait(5s), 128 + SIGTERM);
    EXPECT_EQ(second.Wait(5s), 128 + SIGTERM);
    EXPECT_TRUE(ProcessTable::WaitForExit(ended, 1s));
    EXPECT_FALSE(AgentProcesses::IsProcessRunning(program));
    EXPECT_TRUE(AgentProcesses::TerminateProcesses(program).empty());
}

// Only the program folder's own file is the agent: the same name elsewhere, in another letter
// case, or a copy whose file was replaced under another name, is another program.
TEST_F(AgentProcessesTest, ASameNamedProgramElsewhereIsNeverCountedOrEnded) {
    const std::string agent = dir_.File("Kestrel");
    struct Case {
        const char* file;
    };
    const Case cases[] = {{"other/Kestrel"}, {"kestrel"}, {"Kestrel.bak"}};
    for (const Case& c : cases) {
        ChildProcess other(Install(c.file), {"60"});
        ASSERT_TRUE(AwaitRunning(dir_.File(c.file))) << c.file;
        EXPECT_FALSE(AgentProcesses::IsProcessRunning(agent)) << c.file;
        const AgentProcesses::Ending ending = AgentProcesses::End(agent, 200ms, 200ms);
        EXPECT_TRUE(ending.ended.empty()) << c.file;
        EXPECT_TRUE(ending.gone);
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(other.Running()) << c.file;
    }
}

TEST_F(AgentProcessesTest, AnAgentThatIgnoresSigtermIsKilledAndAwaited) {
    const std::string program = Install("Kestrel", Probe());
    ChildProcess stubborn(program, {"stubborn"});
    ASSERT_TRUE(stubborn.WaitForOutput("ready", 10s));
    const auto start = std::chrono::steady_clock::now();
    const AgentProcesses::Ending ending = AgentProcesses::End(program, 300ms, 5s);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(ending.ended, std::vector<ProcessId>{stubborn.pid()});
    EXPECT_TRUE(ending.forced);
    EXPECT_TRUE(ending.gone);
    EXPECT_EQ(stubborn.Wait(5s), 128 + SIGKILL);

    // One that ends on SIGTERM is not killed.
    ChildProcess sleeper(Install("Agent2"), {"60"});
    ASSERT_TRUE(AwaitRunning(dir_.File("Agent2")));
    const AgentProcesses::Ending politeEnding = AgentProcesses::End(dir_.File("Agent2"), 5s, 5s);
    EXPECT_FALSE(politeEnding.forced);
    EXPECT_TRUE(politeEnding.gone);
    EXPECT_EQ(sleeper.Wait(5s), 128 + SIGTERM);
}

TEST_F(AgentProcessesTest, AnotherUsersProcessIsNeverCountedOrEnded) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run a program as another user";
    }
    // A folder the other user can reach.
    char folder[] = "/tmp/kestrel-other-user-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    chmod(folder, 0755);
    const std::string program = std::string(folder) + "/Kestrel";
    std::filesystem::copy_file(Probe(), program);
    chmod(program.c_str(), 0755);
    ChildProcess other("/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", program, "stubborn"});
    const bool ready = other.WaitForOutput("ready", 10s);
    if (ready) {
        EXPECT_FALSE(AgentProcesses::IsProcessRunning(program));
        const AgentProcesses::Ending ending = AgentProcesses::End(program, 100ms, 100ms);
        EXPECT_TRUE(ending.ended.empty());
        EXPECT_FALSE(ProcessTable::SignalIfRunning(other.pid(), program, true));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(other.Running());
    }
    other.Signal(SIGKILL);
    other.Wait(5s);
    std::filesystem::remove_all(folder);
    if (!ready) GTEST_SKIP() << "could not switch to another user: " << other.Stderr();
}

TEST_F(AgentProcessesTest, TheUpdaterNeverCountsOrEndsItself) {
    // The probe runs from the path it asks about, as the updater would with fileName "update".
    const std::string probe = Install("update", Probe());
    ChildProcess alone(probe, {"running", probe});
    EXPECT_EQ(alone.Wait(10s), 0);
    EXPECT_EQ(alone.Stdout(), "running 0\n");

    // Another process of that file is counted and ended; the caller lives.
    ChildProcess other(probe, {"stubborn"});
    ASSERT_TRUE(other.WaitForOutput("ready", 10s));
    ChildProcess counted(probe, {"running", probe});
    EXPECT_EQ(counted.Wait(10s), 0);
    EXPECT_EQ(counted.Stdout(), "running 1\n");
    ChildProcess ender(probe, {"end", probe});
    EXPECT_EQ(ender.Wait(10s), 0) << ender.Stderr();
    EXPECT_EQ(ender.Stdout(), "ended 1\n");
    EXPECT_TRUE(other.Running());  // it ignores SIGTERM: only End() kills
    other.Signal(SIGKILL);
}

}  // namespace
}  // namespace kestrel
