// What staging keeps of the Linux file system: permission bits and symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/updater/StagedFiles.h"
#include "updater/UpdateStaging.h"

namespace kestrel {
namespace {

using test::Listing;
using test::Stage;
using test::TempDir;

// Keeps the permission bits, including the set-id and sticky bits, and drops the file-type bits;
// st starts zeroed, so a path that stat cannot reach gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// An existing target keeps its own mode through the commit: Kestrel was staged with 0755 but stays
// 0750. A new name takes the mode given to Close, and a file staged without one ends at 0644.
TEST(UpdateStagingLinuxTest, CommitGivesEachFileThePermissionsOfTheOneItReplaces) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    chmod(dir.File("Kestrel").c_str(), 0750);
    {
        UpdateStaging staging(dir.path());
        Stage(staging, "Kestrel", "new agent", 0755);
        EXPECT_EQ(ModeOf(staging.StagingPathOf("Kestrel")), 0750u);
        // Open makes the staging file 0600; the asked mode is applied only at Close.
        ASSERT_NE(staging.Open("update1"), nullptr);  // private while it is written
        EXPECT_EQ(ModeOf(staging.StagingPathOf("update1")), 0600u);
        ASSERT_TRUE(staging.Close("update1", 0755));
        Stage(staging, "notes.txt", "notes");
        ASSERT_TRUE(staging.Commit(nullptr));
    }
    EXPECT_EQ(ModeOf(dir.File("Kestrel")), 0750u);  // the replaced file's permissions
    EXPECT_EQ(ModeOf(dir.File("update1")), 0755u);
    EXPECT_EQ(ModeOf(dir.File("notes.txt")), 0644u);
}

// The first commit fails on the directory named blocked and leaves the link as a link; the second
// swaps the link for a regular file and never writes through it to libreal.so.
TEST(UpdateStagingLinuxTest, ReplacesALinkItselfNotWhatItPointsTo) {
    TempDir dir;
    TempDir::Write(dir.File("libreal.so"), "library");
    ASSERT_EQ(symlink(dir.File("libreal.so").c_str(), dir.File("liblink.so").c_str()), 0);
    std::filesystem::create_directory(dir.File("blocked"));
    {
        UpdateStaging staging(dir.path());
        Stage(staging, "liblink.so", "new library");
        Stage(staging, "blocked", "x");
        EXPECT_FALSE(staging.Commit(nullptr));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("liblink.so")));
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"blocked", "liblink.so", "libreal.so"}));
    UpdateStaging staging(dir.path());
    Stage(staging, "liblink.so", "new library");
    ASSERT_TRUE(staging.Commit(nullptr));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("liblink.so")));
    EXPECT_EQ(TempDir::Read(dir.File("liblink.so")), "new library");
    EXPECT_EQ(TempDir::Read(dir.File("libreal.so")), "library");
}

// A link bearing a leftover's name is left in place, neither removed nor followed to Kestrel.
TEST(UpdateStagingLinuxTest, LeftoversThatAreLinksAreNotFollowed) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "agent");
    ASSERT_EQ(symlink(dir.File("Kestrel").c_str(), dir.File(".update-link00").c_str()), 0);
    UpdateStaging::RemoveLeftovers(dir.path());
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{".update-link00", "Kestrel"}));
}

}  // namespace
}  // namespace kestrel
