/*
 * Checks DestinationFile against each kind of thing that can stand at a destination path. Only an
 * absent path or a regular file is accepted, written and removed. Symbolic links, live or
 * dangling, a FIFO and a folder are refused by Acceptable, WriteWithin and RemoveRegular alike. A
 * file behind a link must keep its content. Each write must return within 2 s although 5 s are
 * allowed, so an unread FIFO must not make the open wait.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/DestinationFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// What may stand at a destination path and whether a picture is written there. Nothing but the
// destination itself is ever written, and nothing blocks.
TEST(DestinationFileTest, OnlyAbsentOrRegularFilesAreWrittenAndNoLinkIsFollowed) {
    test::TempDir dir;
    const std::string victim = dir.File("victim.txt");
    test::TempDir::Write(victim, "keep");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // puts something at the path
        bool written;
    };
    const Case cases[] = {
        {"absent", [](const std::string&) {}, true},
        {"regular file, longer than the picture",
         [](const std::string& p) { test::TempDir::Write(p, std::string(100, 'x')); }, true},
        {"symbolic link to another file",
         [&](const std::string& p) { ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0); }, false},
        {"dangling symbolic link",
         [&](const std::string& p) {
             ASSERT_EQ(symlink(dir.File("nowhere").c_str(), p.c_str()), 0);
         },
         false},
        {"FIFO nobody reads", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         false},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("dest" + std::to_string(n++) + ".jpg");
        c.make(path);
        // Acceptable and WriteWithin must agree for every case.
        EXPECT_EQ(DestinationFile::Acceptable(path), c.written);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DestinationFile::WriteWithin(path, "\xFF\xD8pic", 5s), c.written);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        if (c.written) {
            EXPECT_EQ(test::TempDir::Read(path), "\xFF\xD8pic");
        }
        // Removal is refused for anything that is not a regular file, so a link is never deleted
        // through this call.
        EXPECT_EQ(DestinationFile::RemoveRegular(path), c.written);
    }
    EXPECT_EQ(test::TempDir::Read(victim), "keep");
    // A destination inside a missing folder fails; no folder is created for it.
    EXPECT_FALSE(DestinationFile::Write(dir.File("no/such/folder.jpg"), "x", 1));
}

}  // namespace
}  // namespace kestrel
