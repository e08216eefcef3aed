// The steps of a start before the window: the staged updater put in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/app/AgentInstance.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    FileSystem::List(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

// The staged updater goes over the updater (or in its place when there is none) and is gone;
// where it cannot be put in place it stays for the next start, and no copy is left behind.
TEST(AgentInstanceTest, StagedUpdaterReplacesTheUpdaterOrWaitsForTheNextStart) {
    const std::string updaterName = Paths::ProgramFileName(kUpdaterProgram);
    const std::string stagedName = Paths::ProgramFileName(kStagedUpdaterProgram);
    TempDir dir;
    const std::string updater = dir.File(updaterName);
    const std::string staged = dir.File(stagedName);

    EXPECT_FALSE(AgentInstance::SwapInUpdater(dir.path()));  // nothing staged

    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "over the updater" : "no updater yet");
        if (installed) TempDir::Write(updater, "old updater");
        TempDir::Write(staged, "new updater");
        ASSERT_TRUE(AgentInstance::SwapInUpdater(dir.path()));
        EXPECT_EQ(TempDir::Read(updater), "new updater");
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{updaterName});
        FileSystem::Remove(updater);
    }

    // A folder where the updater belongs: nothing can go over it.
    ASSERT_TRUE(FileSystem::MakeFolder(updater));
    TempDir::Write(staged, "new updater");
    EXPECT_FALSE(AgentInstance::SwapInUpdater(dir.path()));
    EXPECT_EQ(TempDir::Read(staged), "new updater");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{updaterName, stagedName}));
}

}  // namespace
}  // namespace kestrel
