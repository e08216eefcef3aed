// Reading and checking the file list update.ini.
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "updater/UpdateList.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(UpdateListTest, ReadsTheAgentAndTheFilesInOrder) {
    TempDir dir;
    TempDir::Write(dir.File("update.ini"),
                   "[TextCaption]\r\nfileName=Kestrel\r\nfilecount=3\r\nfilename0=Kestrel\r\n"
                   "filename1=UPDATE\r\nfilename2=libhcnet.so\r\n");
    UpdateList list;
    std::string problem;
    ASSERT_TRUE(UpdateList::Read(dir.File("update.ini"), list, &problem)) << problem;
    EXPECT_EQ(list.agentName, "Kestrel");
    EXPECT_EQ(list.files, (std::vector<std::string>{"Kestrel", "UPDATE", "libhcnet.so"}));
    EXPECT_EQ(UpdateList::LocalNameFor("UPDATE"), "update1");
    EXPECT_EQ(UpdateList::LocalNameFor("update"), "update1");
    EXPECT_EQ(UpdateList::LocalNameFor("update1"), "update1");
    EXPECT_EQ(UpdateList::LocalNameFor("updater"), "updater");
    EXPECT_EQ(UpdateList::AgentProfilePath("/opt/k/", "Kestrel"), "/opt/k/Kestrel.ini");
    EXPECT_EQ(UpdateList::AgentProfilePath("/opt/k/", "Kestrel.EXE"), "/opt/k/Kestrel.ini");
    EXPECT_EQ(UpdateList::AgentProfilePath("/opt/k/", ""), "");
    EXPECT_EQ(UpdateList::AgentProfilePath("/opt/k/", "../Kestrel"), "");
}

TEST(UpdateListTest, CountsAsTheListAlwaysWasRead) {
    struct Case {
        const char* count;  // nullptr: key missing
        size_t files;
        bool accepted;
    };
    const Case cases[] = {{nullptr, 0, true}, {"0", 0, true},    {"x", 0, true},
                          {"-3", 0, true},    {"2", 2, true},    {"2 files", 2, true},
                          {"256", 256, true}, {"257", 0, false}, {"99999999999999", 0, false}};
    TempDir dir;
    std::string names;
    for (int i = 0; i < 260; ++i)
        names += "filename" + std::to_string(i) + "=f" + std::to_string(i) + "\n";
    for (const Case& c : cases) {
        std::string text = "[TextCaption]\nfileName=Kestrel\n";
        if (c.count != nullptr) text += std::string("filecount=") + c.count + "\n";
        TempDir::Write(dir.File("update.ini"), text + names);
        UpdateList list;
        EXPECT_EQ(UpdateList::Read(dir.File("update.ini"), list, nullptr), c.accepted)
            << (c.count ? c.count : "(missing)");
        if (c.accepted) {
            EXPECT_EQ(list.files.size(), c.files) << c.count;
        }
    }
}

// Names a server could send to reach outside the program folder, or to hide among the updater's
// own files.
TEST(UpdateListTest, RefusesEveryNameThatIsNotAPlainFileOfTheFolder) {
    const std::string refused[] = {"",         "/etc/passwd", "../Kestrel",  "..",
                                   ".",        "a/b",         "a\\b",        "C:\\x",
                                   "x..y",     ".hidden",     ".update-abc", "tab\there",
                                   "bell\x07", "del\x7f",     "\x1b[31m"};
    for (const std::string& name : refused) {
        EXPECT_FALSE(UpdateList::IsSafeName(name)) << "'" << name << "'";
    }
    for (const std::string name :
         {"Kestrel", "update", "libdhnet.so.1", "说明.txt", "a b", "x.y"}) {
        EXPECT_TRUE(UpdateList::IsSafeName(name)) << name;
    }

    TempDir dir;
    for (const std::string& name : refused) {
        if (name.find_first_of("\r\n") != std::string::npos) continue;
        TempDir::Write(dir.File("update.ini"),
                       "[TextCaption]\nfileName=Kestrel\nfilecount=2\nfilename0=Kestrel\n"
                       "filename1=" +
                           name + "\n");
        UpdateList list;
        std::string problem;
        EXPECT_FALSE(UpdateList::Read(dir.File("update.ini"), list, &problem))
            << "'" << name << "'";
        EXPECT_EQ(problem, "filename1 is not a plain file name");
    }
    // An agent name is checked as well: ending B writes beside it.
    TempDir::Write(dir.File("update.ini"), "[TextCaption]\nfileName=../../x\nfilecount=0\n");
    UpdateList list;
    EXPECT_FALSE(UpdateList::Read(dir.File("update.ini"), list, nullptr));
    // A list without fileName is a valid list that names no agent.
    TempDir::Write(dir.File("update.ini"), "[TextCaption]\nfilecount=1\nfilename0=a\n");
    EXPECT_TRUE(UpdateList::Read(dir.File("update.ini"), list, nullptr));
    EXPECT_EQ(list.agentName, "");
}

// What a Windows folder cannot hold, or would take for a device: refused on both builds, so a list
// that one site can install every site can.
TEST(UpdateListTest, RefusesNamesAWindowsSiteCannotHold) {
    const std::string refused[] = {"CON",      "con",      "Prn.txt", "AUX.dll", "nul.tar.gz",
                                   "COM1",     "com9.log", "LPT1",    "lpt5.x",  "Kestrel.",
                                   "Kestrel ", "a:stream", "a<b",     "a>b",     "a\"b",
                                   "a|b",      "what?",    "star*",   "CON.",    "x. "};
    for (const std::string& name : refused) {
        EXPECT_FALSE(UpdateList::IsSafeName(name)) << "'" << name << "'";
    }
    for (const std::string name : {"CONSOLE", "COM10", "LPT0", "COM", "nul_", "xcon", "con_a.txt",
                                   "AUXILIARY.dll", "a.b.c"}) {
        EXPECT_TRUE(UpdateList::IsSafeName(name)) << name;
    }
}

// The site's own data is not the release's: a list that would replace the agent's settings (its
// server address, its recorder), the log or the spool is refused whole, in any letter case.
TEST(UpdateListTest, RefusesAListNamingTheSitesData) {
    TempDir dir;
    for (const std::string name : {"Kestrel.ini", "KESTREL.INI", "log", "Log", "spool", "SPOOL"}) {
        TempDir::Write(dir.File("update.ini"),
                       "[TextCaption]\nfileName=Kestrel\nfilecount=2\nfilename0=Kestrel\n"
                       "filename1=" +
                           name + "\n");
        UpdateList list;
        std::string problem;
        EXPECT_FALSE(UpdateList::Read(dir.File("update.ini"), list, &problem)) << name;
        EXPECT_EQ(problem, "filename1 names the site's own data (" + name + ")");
    }
    // Another program's settings file, or a file of a similar name, is a release file.
    for (const std::string name :
         {"update.ini.txt", "Kestrel.ini.sample", "logo.png", "spool.so"}) {
        EXPECT_FALSE(UpdateList::IsSiteData(name, "Kestrel")) << name;
    }
}

TEST(UpdateListTest, ReadsValuesWithTheListsBufferOf200Bytes) {
    TempDir dir;
    TempDir::Write(dir.File("update.ini"),
                   "[textcaption]\nFILENAME=Kestrel\nfilename0=" + std::string(250, 'n') + "\n");
    EXPECT_EQ(UpdateList::ReadUpdateKey(dir.File("update.ini"), "fileName"), "Kestrel");
    EXPECT_EQ(UpdateList::ReadUpdateKey(dir.File("update.ini"), "filename0"),
              std::string(199, 'n'));
    EXPECT_EQ(UpdateList::ReadUpdateKey(dir.File("update.ini"), "filecount"), "");
    EXPECT_EQ(UpdateList::ReadUpdateKey(dir.File("missing.ini"), "fileName"), "");
}

}  // namespace
}  // namespace kestrel
