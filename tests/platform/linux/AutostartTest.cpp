// The autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart.
#include <gtest/gtest.h>

#include <string>

#include "platform/Autostart.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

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

}  // namespace
}  // namespace kestrel
