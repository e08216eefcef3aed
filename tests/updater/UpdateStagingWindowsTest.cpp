// What staging meets on Windows: a program file in use cannot be replaced while it runs.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/TempDir.h"
#include "tests/updater/StagedFiles.h"
#include "updater/UpdateStaging.h"

namespace kestrel {
namespace {

using test::Listing;
using test::Stage;
using test::TempDir;

TEST(UpdateStagingWindowsTest, AFileInUseKeepsEveryOldFileAndAfterwardsGoesInPlace) {
    TempDir dir;
    TempDir::Write(dir.File("update.ini"), "old list");
    TempDir::Write(dir.File("Kestrel.exe"), "old agent");
    // Held as a running program holds its executable: no one may delete or rename it.
    HANDLE held = CreateFileA(dir.File("Kestrel.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    UpdateStaging staging(dir.path());
    Stage(staging, "update.ini", "new list");  // put in place first, then put back
    Stage(staging, "Kestrel.exe", "new agent");
    std::string problem;
    EXPECT_FALSE(staging.Commit(&problem));
    EXPECT_EQ(problem, "Kestrel.exe");
    EXPECT_EQ(TempDir::Read(dir.File("update.ini")), "old list");
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel.exe")), "old agent");
    CloseHandle(held);
    // The second name kept for the file in use could not go while it was held: the next run
    // removes it.
    UpdateStaging::RemoveLeftovers(dir.path());
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel.exe", "update.ini"}));

    // Once the program has ended.
    Stage(staging, "update.ini", "new list");
    Stage(staging, "Kestrel.exe", "new agent");
    ASSERT_TRUE(staging.Commit(&problem)) << problem;
    EXPECT_EQ(TempDir::Read(dir.File("update.ini")), "new list");
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel.exe")), "new agent");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel.exe", "update.ini"}));
}

}  // namespace
}  // namespace kestrel
