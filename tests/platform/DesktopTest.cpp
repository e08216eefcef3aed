// Instance lock, autostart entry and detached program start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Autostart.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(InstanceLockTest, SecondHolderSeesAlreadyRunningUntilTheFirstGoes) {
    auto first = std::make_unique<InstanceLock>("KestrelTest");
    ASSERT_EQ(first->result(), InstanceLock::Result::Acquired);
    {
        InstanceLock second("KestrelTest");
        EXPECT_EQ(second.result(), InstanceLock::Result::AlreadyRunning);
    }
    first.reset();
    InstanceLock third("KestrelTest");
    EXPECT_EQ(third.result(), InstanceLock::Result::Acquired);
}

TEST(AutostartTest, RegisterWritesAnEntryAndUnregisterRemovesIt) {
    const std::string exe = "/opt/kes trel/Kestrel";
    ASSERT_TRUE(Autostart::Register(exe));
    EXPECT_EQ(Autostart::RegisteredPath(), exe);
    std::string entry = TempDir::Read(Autostart::EntryPath());
    EXPECT_NE(entry.find("Exec=\"/opt/kes trel/Kestrel\""), std::string::npos);
    EXPECT_TRUE(Autostart::Unregister());
    EXPECT_FALSE(TempDir::Exists(Autostart::EntryPath()));
    EXPECT_TRUE(Autostart::Unregister());  // removing a missing entry is fine
}

// Exec as the desktop-entry format wants it: the path quoted with ", `, $ and \ escaped, % as %%,
// then the string escape that doubles every backslash. Paths the format cannot hold are refused.
TEST(AutostartTest, ExecHoldsAnyPathTheFormatCanCarryAndRefusesTheRest) {
    struct Case {
        std::string path;
        const char* exec;  // the Exec line; nullptr: refused
    };
    const Case cases[] = {
        {"/opt/kestrel/Kestrel", "Exec=\"/opt/kestrel/Kestrel\""},
        {"/opt/100%/Kestrel", "Exec=\"/opt/100%%/Kestrel\""},
        {"/opt/a\"b$c`d/Kestrel", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/Kestrel\""},
        {"/opt/back\\slash/Kestrel", "Exec=\"/opt/back\\\\\\\\slash/Kestrel\""},
        {"/opt/\xE4\xB8\xAD\xE6\x96\x87/Kestrel", "Exec=\"/opt/\xE4\xB8\xAD\xE6\x96\x87/Kestrel\""},
        {"/opt/line\nbreak/Kestrel", nullptr},
        {"/opt/tab\there/Kestrel", nullptr},
        {"/opt/\xD6\xD0/Kestrel", nullptr},  // GBK bytes, not UTF-8
        {"/opt/\xC0\xAF/Kestrel", nullptr},  // an overlong form of "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Autostart::Unregister();
        std::string problem;
        EXPECT_EQ(Autostart::Register(c.path, &problem), c.exec != nullptr);
        if (c.exec == nullptr) {
            EXPECT_FALSE(problem.empty());
            EXPECT_FALSE(TempDir::Exists(Autostart::EntryPath()));
            continue;
        }
        const std::string entry = TempDir::Read(Autostart::EntryPath());
        EXPECT_NE(entry.find(std::string("\n") + c.exec + "\n"), std::string::npos) << entry;
        EXPECT_EQ(Autostart::RegisteredPath(), c.path);
    }
    Autostart::Unregister();
}

TEST(ProcessTest, StartsWithArgumentsVerbatimAndNoShell) {
    TempDir dir;
    const std::string out = dir.File("out");
    // A shell would have split and expanded this; as an argument it is one file name.
    const std::string name = out + "; echo $HOME `id`";
    ASSERT_TRUE(Process::StartDetached("/usr/bin/touch", {name}));
    for (int i = 0; i < 200 && !TempDir::Exists(name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(TempDir::Exists(name));
    EXPECT_FALSE(Process::StartDetached("/nonexistent/program", {}));
}

}  // namespace
}  // namespace kestrel
