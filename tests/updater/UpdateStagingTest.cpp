// Staged files: nothing changes before the commit, then every target is old or new.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TempDir.h"
#include "updater/UpdateStaging.h"

namespace kestrel {
namespace {

using test::TempDir;

void Stage(UpdateStaging& staging, const std::string& name, const std::string& content,
           mode_t mode = 0644) {
    int fd = staging.Open(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_TRUE(staging.Close(name, mode));
}

// Every entry of the folder, hidden ones included.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(UpdateStagingTest, CommitPutsEveryFileInPlaceWithItsPermissions) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    chmod(dir.File("Kestrel").c_str(), 0750);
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
        ASSERT_TRUE(staging.Commit(&problem)) << problem;
    }
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "new agent");
    EXPECT_EQ(TempDir::Read(dir.File("update1")), "new updater");
    EXPECT_EQ(TempDir::Read(dir.File("notes.txt")), "second");
    EXPECT_EQ(ModeOf(dir.File("Kestrel")), 0750u);  // the replaced file's permissions
    EXPECT_EQ(ModeOf(dir.File("update1")), 0755u);
    EXPECT_EQ(ModeOf(dir.File("notes.txt")), 0644u);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel", "notes.txt", "update1"}));
}

TEST(UpdateStagingTest, DiscardAndDestructionLeaveTheFolderAsItWas) {
    TempDir dir;
    TempDir::Write(dir.File("Kestrel"), "old agent");
    {
        UpdateStaging staging(dir.path());
        Stage(staging, "Kestrel", "new agent");
        staging.Discard();
        EXPECT_TRUE(staging.files().empty());
        Stage(staging, "Kestrel", "newer agent");
        ASSERT_GE(staging.Open("half"), 0);  // a download cut short: never closed
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Kestrel"});
    EXPECT_EQ(TempDir::Read(dir.File("Kestrel")), "old agent");
}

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
    ASSERT_GE(staging.Open("half"), 0);
    EXPECT_FALSE(staging.Commit(&problem));
    EXPECT_EQ(problem, "half");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Kestrel", "plugins"}));
}

TEST(UpdateStagingTest, ReplacesALinkItselfNotWhatItPointsTo) {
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
    UpdateStaging staging(dir.path());
    Stage(staging, "liblink.so", "new library");
    ASSERT_TRUE(staging.Commit(nullptr));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("liblink.so")));
    EXPECT_EQ(TempDir::Read(dir.File("liblink.so")), "new library");
    EXPECT_EQ(TempDir::Read(dir.File("libreal.so")), "library");
}

TEST(UpdateStagingTest, RemovesWhatAKilledRunLeftAndNothingElse) {
    TempDir dir;
    TempDir::Write(dir.File(".update-a1b2c3"), "half a download");
    TempDir::Write(dir.File(".update-a1b2c3.old"), "link to an old file");
    TempDir::Write(dir.File(".hidden"), "not ours");
    TempDir::Write(dir.File("update1"), "a staged updater waiting for the agent");
    UpdateStaging::RemoveLeftovers(dir.path());
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{".hidden", "update1"}));
}

}  // namespace
}  // namespace kestrel
