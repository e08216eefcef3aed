// Detached starts: the arguments reach the program as one vector, never through a shell.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace kestrel
