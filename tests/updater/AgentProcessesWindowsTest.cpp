// Ending the agent on Windows, with real processes: a running program file cannot be replaced,
// so once End() has seen every copy gone, the updater must be able to put files in place at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win32/WindowsProgram.h"
#include "updater/AgentProcesses.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WindowsProgram;

// Copies of the waiting program at path, started: count of them.
std::vector<std::unique_ptr<WindowsProgram>> StartCopies(const std::string& path, int count) {
    EXPECT_TRUE(FileSystem::CopyOver(Paths::ModuleDirectory() + "waiting-program.exe", path));
    std::vector<std::unique_ptr<WindowsProgram>> copies;
    for (int i = 0; i < count; ++i) {
        copies.push_back(std::make_unique<WindowsProgram>(path, std::vector<std::string>{}));
    }
    return copies;
}

TEST(AgentProcessesWindowsTest, AnEndedAgentsFileCanBeReplacedAtOnce) {
    TempDir dir;
    FileSystem::MakeFolder(dir.File("other"));
    const std::string agent = dir.File("Kestrel.exe");
    const auto copies = StartCopies(agent, 2);
    const auto others = StartCopies(dir.File("other/Kestrel.exe"), 1);  // the same name elsewhere
    const auto& other = others[0];
    ASSERT_TRUE(copies[0]->started() && copies[1]->started() && other->started());
    // The image path as the system spells it, in another letter case: still the agent.
    std::string asTyped = agent;
    for (char& c : asTyped) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    ASSERT_TRUE(test::WaitUntil([&] { return AgentProcesses::IsProcessRunning(asTyped); }, 10s));

    const AgentProcesses::Ending ending = AgentProcesses::End(asTyped, 5s, 5s);
    EXPECT_EQ(ending.ended.size(), 2u);
    EXPECT_TRUE(ending.gone);
    // Nothing is waited for between the end and the replacement.
    TempDir::Write(dir.File("new.exe"), "new agent");
    EXPECT_TRUE(FileSystem::Replace(dir.File("new.exe"), agent));
    EXPECT_EQ(TempDir::Read(agent), "new agent");
    EXPECT_TRUE(copies[0]->Ended() && copies[1]->Ended());
    EXPECT_FALSE(other->Ended());
    EXPECT_FALSE(FileSystem::Replace(agent, dir.File("other/Kestrel.exe")));  // still in use
}

}  // namespace
}  // namespace kestrel
