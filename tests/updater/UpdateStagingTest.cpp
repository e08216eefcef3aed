// Staged files: nothing changes before the commit, then every target is old or new.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/updater/StagedFiles.h"
#include "updater/UpdateStaging.h"

namespace kestrel {
namespace {

using test::Listing;
using test::Stage;
using test::TempDir;

// Staging the same name twice keeps one entry with the later content, so three names make three
// files; after the commit no hidden staging name remains in the listing.
TEST(UpdateStagingTest, CommitPutsEveryFileInPlace) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    {
        UpdateStaging staging(dir.path());
        Stage(staging, "Kestrel", "new agent", 0755);
        Stage(staging, "update1", "new updater", 0755);
        Stage(staging, "notes.txt", "first");
        Stage(staging, "notes.txt", "second");  // staged again: the later content counts
        EXPECT_EQ(staging.files().size(), 3u);
        // Nothing visible has changed yet.
        EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "old agent");
        EXPECT_FALSE(TempDir::Exists(dir.File("update1")));
        std::string problem;
        // On failure, problem receives the name of the file that stopped the commit; here it is
        // only printed.
        ASSERT_TRUE(staging.Commit(&problem)) << problem;
    }
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "new agent");
    EXPECT_EQ(TempDir::Read(dir.File("update1")), "new updater");
    EXPECT_EQ(TempDir::Read(dir.File("notes.txt")), "second");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel", "notes.txt", "update1"}));
}

// The staging name follows dir.path() directly: kPrefix plus six characters, held in the target
// folder itself; a name never staged gives an empty path.
TEST(UpdateStagingTest, StagedFilesAreReadableBeforeTheCommitUnderHiddenNames) {
    TempDir dir;
    UpdateStaging staging(dir.path());
    Stage(staging, "update.ini", "[TextCaption]\r\n");
    const std::string staged = staging.StagingPathOf("update.ini");
    ASSERT_EQ(staged.rfind(dir.path(), 0), 0u);
    const std::string name = staged.substr(dir.path().size());
    EXPECT_EQ(name.rfind(UpdateStaging::kPrefix, 0), 0u);
    EXPECT_EQ(name.size(), std::string(UpdateStaging::kPrefix).size() + 6);
    EXPECT_EQ(TempDir::Read(staged), "[TextCaption]\r\n");
    EXPECT_EQ(staging.StagingPathOf("other"), "");
}

// Discard empties the list and removes its files; destruction then removes both the staged copy
// and the file opened but never closed, so only the untouched Kestrel is left.
TEST(UpdateStagingTest, DiscardAndDestructionLeaveTheFolderAsItWas) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    {
        UpdateStaging staging(dir.path());
        Stage(staging, "Kestrel", "new agent");
        staging.Discard();
        EXPECT_TRUE(staging.files().empty());
        Stage(staging, "Kestrel", "newer agent");
        ASSERT_NE(staging.Open("half"), nullptr);  // a download cut short: never closed
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Kestrel"});
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "old agent");
}

// A directory where a listed file should go fails the whole commit: Kestrel keeps its old content,
// added is never created, and no staged copy stays behind.
TEST(UpdateStagingTest, AFileThatCannotBeReplacedKeepsEveryOldFile) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    std::filesystem::create_directory(dir.File("plugins"));  // a folder where a file is listed
    UpdateStaging staging(dir.path());
    Stage(staging, "Kestrel", "new agent");
    Stage(staging, "added", "new file");
    Stage(staging, "plugins", "not a folder");
    std::string problem;
    EXPECT_FALSE(staging.Commit(&problem));
    EXPECT_EQ(problem, "plugins");
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "old agent");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel", "plugins"}));

    // An unfinished file refuses the commit the same way.
    Stage(staging, "Kestrel", "new agent");
    // A file opened but never closed refuses the commit just as a blocked target does, and the
    // problem names half.
    ASSERT_NE(staging.Open("half"), nullptr);
    EXPECT_FALSE(staging.Commit(&problem));
    EXPECT_EQ(problem, "half");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel", "plugins"}));
}

// The pointer from Open must stay valid while 40 more names are opened; storage that moved its
// entries on growth would leave first dangling. After Flush the staged copy reads back as kept
// before any commit.
TEST(UpdateStagingTest, AFileStagedEarlierStaysWritableWhileMoreAreStaged) {
    // Each download writes through the file it was handed while later names are staged.
    TempDir dir;
    UpdateStaging staging(dir.path());
    OutputFile* first = staging.Open("first");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_NE(staging.Open("other" + std::to_string(i)), nullptr);
    ASSERT_TRUE(first->Write("kept", 4));
    ASSERT_TRUE(staging.Close("first", 0644));
    ASSERT_TRUE(staging.Flush(nullptr));
    EXPECT_EQ(TempDir::Read(staging.StagingPathOf("first")), "kept");
}

// With no folder, Open gives null and Close fails for a name never opened, while a commit of
// nothing succeeds.
TEST(UpdateStagingTest, NoStagingInAFolderThatIsNotThere) {
    TempDir dir;
    UpdateStaging staging(dir.File("missing/"));
    EXPECT_EQ(staging.Open("Kestrel"), nullptr);
    EXPECT_FALSE(staging.Close("Kestrel", 0644));
    EXPECT_TRUE(staging.Commit(nullptr));  // nothing staged: nothing to put in place
}

// Only regular files whose name begins with the staging prefix go, the .old second names included;
// other hidden files, a normally named update1 and a directory with the prefix stay.
TEST(UpdateStagingTest, RemovesWhatAKilledRunLeftAndNothingElse) {
    TempDir dir;
    TempDir::Write(dir.File(".update-a1b2c3"), "half a download");
    TempDir::Write(dir.File(".update-a1b2c3.old"), "link to an old file");
    TempDir::Write(dir.File(".hidden"), "not ours");
    TempDir::Write(dir.File("update1"), "a staged updater waiting for the agent");
    std::filesystem::create_directory(dir.File(".update-folder"));  // not a file: not ours
    UpdateStaging::RemoveLeftovers(dir.path());
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{".hidden", ".update-folder", "update1"}));
}

// One byte fits and UINT64_MAX never does; a folder that cannot be queried reports no space even
// for zero bytes.
TEST(UpdateStagingTest, FreeSpaceOfTheProgramFolder) {
    TempDir dir;
    EXPECT_TRUE(UpdateStaging::HasFreeSpace(dir.path(), 1));
    EXPECT_FALSE(UpdateStaging::HasFreeSpace(dir.path(), UINT64_MAX));
    EXPECT_FALSE(UpdateStaging::HasFreeSpace(dir.File("missing/"), 0));
}

}  // namespace
}  // namespace kestrel
