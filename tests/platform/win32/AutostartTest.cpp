// The autostart value "kestrel" under the user's Run key, in the registry Wine keeps.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/Autostart.h"

namespace kestrel {
namespace {

std::string RawValue() {
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     "kestrel", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return "<none>";
    }
    return buffer;
}

TEST(Win32Autostart, RegisterWritesTheQuotedPathAndUnregisterRemovesIt) {
    // The registry outlives a test run, so this starts from a known empty state.
    ASSERT_TRUE(Autostart::Unregister());
    EXPECT_TRUE(Autostart::Unregister());  // nothing there is success too
    EXPECT_EQ(Autostart::RegisteredPath(), "");

    const std::string exe = "C:\\Program Files\\Kestrel\\Kestrel.exe";
    ASSERT_TRUE(Autostart::Register(exe));
    // The stored value is the path in quotes, and RegisteredPath gives it back without them.
    EXPECT_EQ(RawValue(), "\"" + exe + "\"");
    EXPECT_EQ(Autostart::RegisteredPath(), exe);
    EXPECT_EQ(Autostart::EntryPath(),
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\kestrel");

    ASSERT_TRUE(Autostart::Unregister());
    EXPECT_EQ(RawValue(), "<none>");
    EXPECT_EQ(Autostart::RegisteredPath(), "");
}

TEST(Win32Autostart, APathThatCannotBeOneProgramIsRefused) {
    ASSERT_TRUE(Autostart::Unregister());
    // A quote or a line break inside the path cannot be held in one quoted value.
    for (const std::string bad : {"C:\\a\"b.exe", "C:\\a\nb.exe"}) {
        std::string problem;
        EXPECT_FALSE(Autostart::Register(bad, &problem));
        EXPECT_FALSE(problem.empty());
    }
    EXPECT_FALSE(Autostart::Register(""));
    EXPECT_EQ(RawValue(), "<none>");
}

}  // namespace
}  // namespace kestrel
