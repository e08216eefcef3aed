// Detached starts: the argument vector reaches the started program unchanged, whatever blanks,
// quotes and backslashes it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(Win32Process, ArgumentsArriveAsTheyWereGiven) {
    TempDir dir;
    const std::string out = dir.File("args out.txt");  // a blank in the helper's own argument
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "say \"hi\"",
        "C:\\Program Files\\Kestrel\\",
        "trailing\\\\",
        "back\\\"slash",
        "tab\there",
        CodePage::Utf8ToAnsi("中文"),  // the system code page, as narrow starts carry it
    };
    std::vector<std::string> all = {"args", out};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(
        Process::StartDetached(Paths::ModuleDirectory() + "kestrel-platform-helper.exe", all));

    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\n";
    // Under Wine the renamed file can be seen a moment before it can be read: what counts is
    // what it reads once it does.
    std::string got;
    for (int i = 0; i < 300 && (got = TempDir::Read(out)).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kestrel
