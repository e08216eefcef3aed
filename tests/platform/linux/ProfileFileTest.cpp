// The profile file as Linux's own implementation writes it: byte for byte, through links, with
// the file's mode kept, and never torn by a writer that dies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProfileFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// What the system's integer read does differently: an empty value gives 0, a value beyond the
// range the largest int.
TEST(ProfileFileTest, ReadIntOfAnEmptyOrOutOfRangeValue) {
    const std::pair<const char*, int> cases[] = {{"", 0}, {"99999999999", 2147483647}};
    TempDir dir;
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        TempDir::Write(dir.File("a.ini"), std::string("[General]\nN=") + text + "\n");
        EXPECT_EQ(ProfileFile::ReadInt(dir.File("a.ini"), "General", "N", 5), expected);
    }
}

TEST(ProfileFileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path,
                   "; site settings\r\n[general]\r\nserveraddr = old\r\nExtra=keep me\r\n"
                   "\r\n[Update]\r\nKestrel.exe=1.0.2\r\n");
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ServerAddr", "http://new"));
    EXPECT_EQ(TempDir::Read(path),
              "; site settings\r\n[general]\r\nServerAddr=http://new\r\n"
              "Extra=keep me\r\n\r\n[Update]\r\nKestrel.exe=1.0.2\r\n");
}

TEST(ProfileFileTest, WriteCreatesFileSectionAndKeyByteForByte) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "ShowUpdateTip", "0"));
    ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Other", "x"));
    EXPECT_EQ(TempDir::Read(path),
              "[Update]\nKestrel.exe=1.0.3\nOther=x\n[General]\nShowUpdateTip=0\n");
}

// A last line ending in a bare CR: the next write starts a new line and the value stays whole,
// however often the start-up stamp is written.
TEST(ProfileFileTest, BareCarriageReturnEndsALineForTheWriterToo) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[General]\r\nDeviceIp=127.0.0.1\r");
    for (int start = 0; start < 3; ++start) {
        ASSERT_TRUE(ProfileFile::WriteString(path, "Update", "Kestrel.exe", "1.0.3"));
    }
    EXPECT_EQ(TempDir::Read(path),
              "[General]\r\nDeviceIp=127.0.0.1\r[Update]\r\nKestrel.exe=1.0.3\r\n");
    EXPECT_EQ(ProfileFile::ReadString(path, "General", "DeviceIp", ""), "127.0.0.1");
    EXPECT_EQ(ProfileFile::ReadString(path, "Update", "Kestrel.exe", ""), "1.0.3");
}

// What a write does to the path it is given, by what the path is.
TEST(ProfileFileTest, WriteGoesThroughLinksAndRefusesWhatItMayNotWrite) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;  // makes "a.ini" (and what it names)
        bool written;
        const char* linkTarget;  // "a.ini" must still be a link to this; nullptr: a regular file
        const char* changed;     // the file that must hold Key=2 afterwards
    };
    const Case cases[] = {
        {"regular file", [](const TempDir& d) { TempDir::Write(d.File("a.ini"), "[G]\nKey=1\n"); },
         true, nullptr, "a.ini"},
        {"link to a file",
         [](const TempDir& d) {
             TempDir::Write(d.File("real.ini"), "[G]\nKey=1\n");
             symlink("real.ini", d.File("a.ini").c_str());
         },
         true, "real.ini", "real.ini"},
        {"link to a link in a folder",
         [](const TempDir& d) {
             mkdir(d.File("sub").c_str(), 0700);
             TempDir::Write(d.File("sub/real.ini"), "[G]\nKey=1\n");
             symlink("real.ini", d.File("sub/mid.ini").c_str());
             symlink(d.File("sub/mid.ini").c_str(), d.File("a.ini").c_str());
         },
         true, nullptr, "sub/real.ini"},
        {"dangling link", [](const TempDir& d) { symlink("later.ini", d.File("a.ini").c_str()); },
         true, "later.ini", "later.ini"},
        {"link loop",
         [](const TempDir& d) {
             symlink("b.ini", d.File("a.ini").c_str());
             symlink("a.ini", d.File("b.ini").c_str());
         },
         false, "b.ini", nullptr},
        {"folder in its place", [](const TempDir& d) { mkdir(d.File("a.ini").c_str(), 0700); },
         false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        EXPECT_EQ(ProfileFile::WriteString(dir.File("a.ini"), "G", "Key", "2"), c.written);
        if (c.linkTarget != nullptr) {
            char buffer[256] = {};
            ASSERT_GT(readlink(dir.File("a.ini").c_str(), buffer, sizeof buffer - 1), 0);
            EXPECT_STREQ(buffer, c.linkTarget);
        }
        if (c.changed != nullptr) {
            EXPECT_EQ(ProfileFile::ReadString(dir.File(c.changed), "G", "Key", ""), "2");
        }
    }
}

// A read-only settings file is not replaced by a writable one, as a write in place would fail.
// Runs the write as an unprivileged user: root may write any file.
TEST(ProfileFileTest, ReadOnlyFileIsRefusedAndKeepsItsMode) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);  // the folder itself is writable for everyone
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[G]\nKey=1\n");
    chmod(path.c_str(), 0444);
    auto writeAs = [&](uid_t user) {
        pid_t child = fork();
        if (child == 0) {
            // From inside the folder: the user need not reach it through the test's own folders.
            if (chdir(dir.path().c_str()) != 0) _exit(2);
            if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(2);
            _exit(ProfileFile::WriteString("a.ini", "G", "Key", "2") ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        EXPECT_EQ(writeAs(nobody), 1);
    } else {
        EXPECT_EQ(writeAs(geteuid()), 1);
    }
    EXPECT_EQ(TempDir::Read(path), "[G]\nKey=1\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // A writable file keeps its permissions across the replacement.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(ProfileFile::WriteString(path, "G", "Key", "3"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Temporaries of writes that crashed go at the next start; those of running writers stay.
TEST(ProfileFileTest, StaleTemporariesOfDeadWritersAreRemoved) {
    TempDir dir;
    const std::string path = dir.File("Kestrel.ini");
    TempDir::Write(path, "[G]\nKey=1\n");
    // Both names: ".new<pid>" of earlier versions and ".new<pid>.<count>" of today's writes.
    const std::string running = "Kestrel.ini.new" + std::to_string(getpid());
    const std::string runningCounted = running + ".4";
    const std::string dead = "Kestrel.ini.new999999999";  // beyond any process id
    const std::string deadCounted = dead + ".12";
    for (const std::string& name :
         {running, runningCounted, dead, deadCounted, std::string("Kestrel.ini.newer"),
          std::string("Kestrel.ini.new999999999.x"), std::string("Other.ini.new999999999")}) {
        TempDir::Write(dir.File(name), "x");
    }
    ProfileFile::RemoveStaleTemporaries(path);
    EXPECT_FALSE(TempDir::Exists(dir.File(dead)));
    EXPECT_FALSE(TempDir::Exists(dir.File(deadCounted)));
    EXPECT_TRUE(TempDir::Exists(dir.File(running)));
    EXPECT_TRUE(TempDir::Exists(dir.File(runningCounted)));
    EXPECT_TRUE(TempDir::Exists(dir.File("Kestrel.ini.new999999999.x")));
    EXPECT_TRUE(TempDir::Exists(dir.File("Kestrel.ini.newer")));
    EXPECT_TRUE(TempDir::Exists(dir.File("Other.ini.new999999999")));
    EXPECT_EQ(TempDir::Read(path), "[G]\nKey=1\n");
}

TEST(ProfileFileTest, WriteToReadOnlyFolderFailsAndLeavesTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[General]\nKey=1\n");
    chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(ProfileFile::WriteString(path, "General", "Key", "2"));
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(TempDir::Read(path), "[General]\nKey=1\n");
}

// A save killed at any moment (SIGKILL: no clean-up runs) leaves the settings file as it was or
// as written, never torn or empty. The kill points are spread over one save's measured length,
// from before the writer starts to after it has finished.
TEST(ProfileFileTest, AWriterKilledAtAnyPointLeavesTheOldFileOrTheNew) {
    TempDir dir;
    const std::string path = dir.File("Kestrel.ini");
    std::string old = "[General]\r\n";
    for (int i = 0; i < 4000; ++i) {  // large enough that a save takes a while
        old += "Key" + std::to_string(i) + "=" + std::string(40, static_cast<char>('a' + i % 26)) +
               "\r\n";
    }
    old += "Target=old\r\n[Update]\r\nShowUpdateTip=0\r\n";
    const std::string newValue(200, 'n');
    std::string expectedNew = old;
    expectedNew.replace(expectedNew.find("Target=old"), 10, "Target=" + newValue);

    auto reset = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << old; };
    auto content = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ProfileFile::WriteString(path, "General", "Target", newValue));
    const auto oneSave = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(content(), expectedNew);

    const int kills = 150;
    int sawOld = 0, sawNew = 0;
    for (int i = 0; i < kills; ++i) {
        reset();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProfileFile::WriteString(path, "General", "Target", newValue);
            _exit(0);
        }
        std::this_thread::sleep_for(oneSave * 3 * i / (2 * kills));  // 0 .. 1.5 saves
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = content();
        if (now == old) {
            ++sawOld;
        } else if (now == expectedNew) {
            ++sawNew;
        } else {
            FAIL() << "kill " << i << " left a torn file of " << now.size() << " bytes";
        }
    }
    std::printf("one save %lld us; killed writers left %d old and %d new files\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(oneSave).count()),
                sawOld, sawNew);
}

}  // namespace
}  // namespace kestrel
