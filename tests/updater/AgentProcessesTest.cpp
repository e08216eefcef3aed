// Finding and ending the agent with real processes. Every stand-in is a copy of sleep under a
// name of this test run's own, so no other program on the machine can be touched.
#include <gtest/gtest.h>
#include <signal.h>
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

class AgentProcessesTest : public ::testing::Test {
  protected:
    // A program file named name in the test's folder: a copy of source (default: sleep).
    std::string Install(const std::string& name, const std::string& source = "/bin/sleep") {
        const std::string path = dir_.File(name);
        std::filesystem::copy_file(source, path);
        return path;
    }
    std::string Unique(const std::string& stem) { return stem + "-" + std::to_string(getpid()); }

    TempDir dir_;
};

TEST_F(AgentProcessesTest, EndsEveryRunningCopyAndTheirExitCanBeAwaited) {
    const std::string name = Unique("StandInAgent");
    const std::string program = Install(name);
    ChildProcess first(program, {"60"});
    ChildProcess second(program, {"60"});
    ASSERT_TRUE(first.started() && second.started());
    for (int i = 0; i < 100 && !AgentProcesses::IsProcessRunning(name); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(AgentProcesses::IsProcessRunning(name));

    std::vector<pid_t> ended = AgentProcesses::TerminateProcessesByName(name);
    std::sort(ended.begin(), ended.end());
    std::vector<pid_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(first.Wait(5s), 128 + SIGTERM);
    EXPECT_EQ(second.Wait(5s), 128 + SIGTERM);
    EXPECT_TRUE(ProcessTable::WaitForExit(ended, 1s));
    EXPECT_FALSE(AgentProcesses::IsProcessRunning(name));
    EXPECT_TRUE(AgentProcesses::TerminateProcessesByName(name).empty());
}

TEST_F(AgentProcessesTest, ANameDifferingInCaseIsNotRunningButIsEnded) {
    const std::string name = Unique("StandInAgent");
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ChildProcess agent(Install(lower), {"60"});
    ASSERT_TRUE(agent.started());
    for (int i = 0; i < 100 && !AgentProcesses::IsProcessRunning(lower); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(AgentProcesses::IsProcessRunning(lower));
    EXPECT_FALSE(AgentProcesses::IsProcessRunning(name));
    EXPECT_EQ(AgentProcesses::TerminateProcessesByName(name), std::vector<pid_t>{agent.pid()});
    EXPECT_EQ(agent.Wait(5s), 128 + SIGTERM);
}

TEST_F(AgentProcessesTest, TheUpdaterNeverCountsOrEndsItself) {
    // The probe runs under the name it asks about, as the updater would with fileName "update".
    const std::string name = Unique("update");
    const std::string probe = Install(name, Paths::ModuleDirectory() + "process_probe");
    ChildProcess alone(probe, {"running", name});
    EXPECT_EQ(alone.Wait(10s), 0);
    EXPECT_EQ(alone.Stdout(), "running 0\n");

    // Another process of that name, from another folder, is counted and ended; the caller lives.
    std::filesystem::create_directory(dir_.File("other"));
    ChildProcess other(Install("other/" + name), {"60"});
    ASSERT_TRUE(other.started());
    for (int i = 0; i < 100 && !AgentProcesses::IsProcessRunning(name); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ChildProcess counted(probe, {"running", name});
    EXPECT_EQ(counted.Wait(10s), 0);
    EXPECT_EQ(counted.Stdout(), "running 1\n");
    ChildProcess ender(probe, {"end", name});
    EXPECT_EQ(ender.Wait(10s), 0) << ender.Stderr();
    EXPECT_EQ(ender.Stdout(), "ended 1\n");
    EXPECT_EQ(other.Wait(5s), 128 + SIGTERM);
}

}  // namespace
}  // namespace kestrel
