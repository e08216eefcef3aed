// update.exe itself under Wine, from a program folder of its own: a start with no update due, a
// second updater while one runs, a logoff that ends the running one, and an FTP address where
// nothing listens.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Window.h"
#include "tests/support/RawSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/WindowTestKit.h"
#include "tests/support/win32/WindowsProgram.h"
#include "updater/UpdateProcedure.h"
#include "updater/UpdateSettings.h"

namespace kestrel {
namespace {

using test::RawSocket;
using test::TempDir;
using test::WindowsProgram;

constexpr DWORD kStartMs = 60000;  // a program's start and end under Wine, with room to spare

// The update window of the process pid, visible; null when there is none.
HWND UpdateWindowOf(DWORD pid) {
    const std::wstring caption = Utf8ToWide("更新进度");
    for (HWND window = FindWindowW(L"#32770", caption.c_str()); window != nullptr;
         window = FindWindowExW(nullptr, window, L"#32770", caption.c_str())) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid && IsWindowVisible(window)) return window;
    }
    return nullptr;
}

// Waits until the program ends; whether its update window was seen meanwhile.
bool WaitForEnd(const WindowsProgram& program, DWORD timeoutMs, bool* windowSeen) {
    *windowSeen = false;
    return Win32Window::PumpUntil(
        [&] {
            if (UpdateWindowOf(program.pid()) != nullptr) *windowSeen = true;
            return program.Ended();
        },
        timeoutMs);
}

class UpdateProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* from = std::getenv("KESTREL_PROGRAM_DIR");
        ASSERT_NE(from, nullptr) << "KESTREL_PROGRAM_DIR is not set";
        const std::string exe = WindowsProgram::WindowsPath(std::string(from) + "/update.exe");
        ASSERT_TRUE(CopyFileW(Utf8ToWide(exe).c_str(), Utf8ToWide(Exe()).c_str(), FALSE));
        ProfileFile::WriteString(dir_.File("update.ini"), "TextCaption", "fileName", "Kestrel.exe");
        // The FTP login's settings are the user's: kept and put back.
        settingsPath_ = UpdateSettings::Path();
        ASSERT_FALSE(settingsPath_.empty());
        ASSERT_TRUE(Paths::EnsureSettingsFolder());
        hadSettings_ = TempDir::Exists(settingsPath_);
        if (hadSettings_) settings_ = TempDir::Read(settingsPath_);
        // Message boxes are said on standard error instead of waiting for a click.
        SetEnvironmentVariableW(L"KESTREL_UNATTENDED", L"1");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KESTREL_UNATTENDED", nullptr);
        if (hadSettings_) {
            TempDir::Write(settingsPath_, settings_);
        } else if (!settingsPath_.empty()) {
            DeleteFileW(Utf8ToWide(settingsPath_).c_str());
        }
    }
    std::string Exe() const { return dir_.File("update.exe"); }
    std::string AgentIni() const { return dir_.File("Kestrel.ini"); }
    std::string ShowUpdateTip() const {
        return ProfileFile::ReadString(AgentIni(), "General", "ShowUpdateTip", "(none)");
    }
    // Starts update.exe and expects it to end by itself, without a window or a message box, and
    // to say said on standard error.
    void ExpectEndsAtOnceWithoutAWindow(const char* said) {
        WindowsProgram update(Exe(), {"127.0.0.1"});
        ASSERT_TRUE(update.started());
        bool windowSeen = true;
        ASSERT_TRUE(WaitForEnd(update, kStartMs, &windowSeen));
        EXPECT_EQ(update.ExitCode(), 0);
        EXPECT_FALSE(windowSeen);
        EXPECT_NE(update.Err().find(said), std::string::npos) << update.Err();
        EXPECT_EQ(update.Err().find("prompt:"), std::string::npos) << update.Err();
    }
    void SetFtpPort(int port) {
        ASSERT_TRUE(ProfileFile::WriteString(settingsPath_, UpdateSettings::kSection,
                                             UpdateSettings::kPortKey, std::to_string(port)));
    }

    TempDir dir_;
    std::string settingsPath_;
    bool hadSettings_ = false;
    std::string settings_;
};

TEST_F(UpdateProgramTest, NoUpdateDueEndsAtOnceWithoutAWindow) {
    const struct {
        const char* how;
        const char* showUpdateTip;  // null: missing
        bool listNamesTheAgent;
        const char* said;
    } cases[] = {{"ShowUpdateTip 0", "0", true, ""},
                 {"ShowUpdateTip missing", nullptr, true, ""},
                 {"ShowUpdateTip 1 but no fileName in update.ini", "1", false, "names no agent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        DeleteFileW(Utf8ToWide(AgentIni()).c_str());
        if (c.showUpdateTip != nullptr) {
            ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", c.showUpdateTip);
        }
        ProfileFile::WriteString(dir_.File("update.ini"), "TextCaption", "fileName",
                                 c.listNamesTheAgent ? "Kestrel.exe" : "");
        ExpectEndsAtOnceWithoutAWindow(c.said);
    }
}

// The first updater waits on a server that accepts and never greets; the second ends at once
// on the first one's lock; a logoff then ends the first as its close box would, leaving the
// agent's mark for the next try.
TEST_F(UpdateProgramTest, ASecondUpdaterEndsAtOnceAndALogoffEndsTheFirst) {
    ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", "1");
    RawSocket silent = RawSocket::ListenOnLoopback();
    ASSERT_TRUE(silent.valid());
    SetFtpPort(silent.LocalPort());

    WindowsProgram first(Exe(), {"127.0.0.1"});
    ASSERT_TRUE(first.started());
    HWND window = nullptr;
    ASSERT_TRUE(Win32Window::PumpUntil(
        [&] { return (window = UpdateWindowOf(first.pid())) != nullptr || first.Ended(); },
        kStartMs));
    ASSERT_NE(window, nullptr) << first.Err();

    ExpectEndsAtOnceWithoutAWindow("another update");
    EXPECT_FALSE(first.Ended());
    EXPECT_EQ(UpdateWindowOf(first.pid()), window);

    ASSERT_TRUE(test::EndSession(window));
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return first.Ended(); }, 30000));
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(first.Err().find("prompt:"), std::string::npos) << first.Err();
    EXPECT_EQ(ShowUpdateTip(), "1");
}

// Nothing listens at the FTP address: the connection fails, the user is told to try later, the
// window closes by itself and the program ends; the agent's mark stays for the next try.
TEST_F(UpdateProgramTest, NothingListeningAtTheAddressEndsAsAFailedConnection) {
    ProfileFile::WriteString(AgentIni(), "General", "ShowUpdateTip", "1");
    SetFtpPort(test::UnusedPort());
    WindowsProgram update(Exe(), {"127.0.0.1"});
    ASSERT_TRUE(update.started());
    bool windowSeen = false;
    ASSERT_TRUE(WaitForEnd(update, kStartMs, &windowSeen)) << update.Err();
    EXPECT_EQ(update.ExitCode(), 0);
    EXPECT_NE(
        update.Err().find(std::string("prompt: 提示: ") + UpdateProcedure::kConnectionFailedText),
        std::string::npos)
        << update.Err();
    EXPECT_EQ(ShowUpdateTip(), "1");
    EXPECT_EQ(UpdateWindowOf(update.pid()), nullptr);
}

}  // namespace
}  // namespace kestrel
