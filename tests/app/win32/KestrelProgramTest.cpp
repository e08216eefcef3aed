// Kestrel.exe itself under Wine, from a program folder of its own: the command line, a second
// start that brings the first one's window back and says so, and a logoff that ends the run.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/Autostart.h"
#include "platform/ProfileFile.h"
#include "platform/win32/WideText.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win32/WindowTestKit.h"
#include "tests/support/win32/WindowsProgram.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WindowsProgram;

// The program's folder of the build (KESTREL_PROGRAM_DIR, a path of the build machine).
std::wstring BuildProgramDir() {
    const char* dir = std::getenv("KESTREL_PROGRAM_DIR");
    return dir != nullptr ? Utf8ToWide(std::string("Z:") + dir + "/") : std::wstring();
}

// The exit code once program has ended, or -1 when it has not within timeout.
int ExitCodeWithin(const test::WindowsProgram& program, std::chrono::milliseconds timeout) {
    test::WaitUntil([&] { return program.Ended(); }, timeout, std::chrono::milliseconds(20));
    return program.ExitCode();
}

HWND WaitForWindow(bool visible, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        HWND window = FindWindowW(nullptr, L"QV_AGENT_SNAP");
        if (window != nullptr && (IsWindowVisible(window) != FALSE) == visible) return window;
        if (GetTickCount64() > end) return nullptr;
        Sleep(20);
    }
}

class KestrelProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::wstring from = BuildProgramDir();
        ASSERT_FALSE(from.empty()) << "KESTREL_PROGRAM_DIR is not set";
        for (const wchar_t* file :
             {L"Kestrel.exe", L"HCNetSDK.dll", L"dhnetsdk.dll", L"NVSSDK.dll", L"NetSDK.dll"}) {
            ASSERT_TRUE(CopyFileW((from + file).c_str(),
                                  Utf8ToWide(dir_.File(WideToUtf8(file))).c_str(), FALSE))
                << WideToUtf8(file);
        }
        test::WriteAgentSettings(dir_.File("Kestrel.ini"));
        // Boxes are said on standard error instead of waiting for a click.
        SetEnvironmentVariableW(L"KESTREL_UNATTENDED", L"1");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KESTREL_UNATTENDED", nullptr);
        Autostart::Unregister();
    }
    std::string Exe() const { return dir_.File("Kestrel.exe"); }

    TempDir dir_;
};

TEST_F(KestrelProgramTest, VersionAndHelpOnTheCommandLine) {
    const struct {
        const char* args;
        int exitCode;
        const char* said;
    } cases[] = {{"--version", 0, "Kestrel 1.0.3"},
                 {"--help", 0, "Usage: Kestrel.exe"},
                 {"--bogus", 2, "Kestrel: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        WindowsProgram kestrel(Exe(), {c.args});
        ASSERT_TRUE(kestrel.started());
        EXPECT_EQ(ExitCodeWithin(kestrel, 30s), c.exitCode);
        const std::string output = kestrel.Out() + kestrel.Err();
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
    EXPECT_EQ(FindWindowW(nullptr, L"QV_AGENT_SNAP"), nullptr);
}

TEST_F(KestrelProgramTest, SecondStartShowsTheFirstThenLogoffEndsIt) {
    WindowsProgram first(Exe(), {});
    ASSERT_TRUE(first.started());
    HWND window = WaitForWindow(true, 60000);
    ASSERT_NE(window, nullptr) << first.Err();
    EXPECT_EQ(ProfileFile::ReadString(dir_.File("Kestrel.ini"), "Update", "Kestrel.exe", ""),
              "1.0.3");

    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);  // hidden, as by Esc
    ASSERT_EQ(WaitForWindow(false, 10000), window);
    WindowsProgram second(Exe(), {});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(ExitCodeWithin(second, 30s), 0);
    const std::string said = second.Out() + second.Err();
    EXPECT_NE(said.find("程序已经运行！"), std::string::npos) << said;
    EXPECT_EQ(WaitForWindow(true, 10000), window);

    ASSERT_TRUE(test::EndSession(window));
    EXPECT_EQ(ExitCodeWithin(first, 30s), 0);
    EXPECT_EQ(FindWindowW(nullptr, L"QV_AGENT_SNAP"), nullptr);
}

}  // namespace
}  // namespace kestrel
