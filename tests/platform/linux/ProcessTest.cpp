// Detached starts: the arguments reach the program as one vector, never through a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(ProcessTest, StartsWithArgumentsVerbatimAndNoShell) {
    TempDir dir;
    const std::string out = dir.File("out");
    // A shell would have split and expanded this; as an argument it is one file name.
    const std::string name = out + "; echo $HOME `id`";
    ASSERT_TRUE(Process::StartDetached("/usr/bin/touch", {name}));
    for (int i = 0; i < 200 && !TempDir::Exists(name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(TempDir::Exists(name));
    EXPECT_FALSE(Process::StartDetached("/nonexistent/program", {}));
}

// A program started while this process ignores the termination signals (as the agent does once
// its shutdown has run) still ends when asked to: it gets the default actions.
TEST(ProcessTest, StartedProgramGetsTheDefaultTerminationActions) {
    TempDir dir;
    const std::string out = dir.File("ignored");
    struct sigaction ignore {
    }, before{}, beforeInt{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &before);
    sigaction(SIGINT, &ignore, &beforeInt);
    const bool started = Process::StartDetached(
        "/bin/sh",
        {"-c", "grep SigIgn /proc/$$/status > \"$0.part\" && mv \"$0.part\" \"$0\"", out});
    sigaction(SIGTERM, &before, nullptr);
    sigaction(SIGINT, &beforeInt, nullptr);
    ASSERT_TRUE(started);
    for (int i = 0; i < 500 && !TempDir::Exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string line = TempDir::Read(out);  // "SigIgn:\t<hex mask>\n"
    ASSERT_NE(line.find(':'), std::string::npos) << line;
    const unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGTERM - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u) << line;
}

}  // namespace
}  // namespace kestrel
