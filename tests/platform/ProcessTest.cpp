// Starts of programs that are not there fail at once.
#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(ProcessTest, AMissingProgramIsNotStarted) {
    TempDir dir;
    EXPECT_FALSE(Process::StartDetached(dir.File("none.exe"), {"x"}));
    EXPECT_FALSE(Process::StartDetached("", {}));
    EXPECT_FALSE(Process::Open(dir.File("none.exe")));
}

}  // namespace
}  // namespace kestrel
