// Kestrel.exe itself under Wine, from a program folder of its own: the command line, a second
// start that brings the first one's window back and says so, and a logoff that ends the run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/Autostart.h"
#include "platform/ProfileFile.h"
#include "platform/win32/WideText.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/WindowTestKit.h"

namespace kestrel {
namespace {

using test::TempDir;

// The program's folder of the build (KESTREL_PROGRAM_DIR, a path of the build machine).
std::wstring BuildProgramDir() {
    const char* dir = std::getenv("KESTREL_PROGRAM_DIR");
    return dir != nullptr ? Utf8ToWide(std::string("Z:") + dir + "/") : std::wstring();
}

class KestrelProcess {
  public:
    // Starts exe with args, its standard output and error into outputPath.
    KestrelProcess(const std::wstring& exe, const std::wstring& args,
                   const std::string& outputPath) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output_ = CreateFileW(Utf8ToWide(outputPath).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output_;
        startup.hStdError = output_;
        std::wstring commandLine = L"\"" + exe + L"\" " + args;
        started_ = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &info_) != FALSE;
    }
    ~KestrelProcess() {
        if (started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 99);
            WaitForSingleObject(info_.hProcess, 10000);
        }
        if (started_) {
            CloseHandle(info_.hThread);
            CloseHandle(info_.hProcess);
        }
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    }
    bool started() const { return started_; }
    // The exit code, or -1 when it has not ended within timeoutMs.
    long Wait(DWORD timeoutMs) {
        if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<long>(code);
    }

  private:
    HANDLE output_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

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
    std::wstring Exe() const { return Utf8ToWide(dir_.File("Kestrel.exe")); }

    TempDir dir_;
};

TEST_F(KestrelProgramTest, VersionAndHelpOnTheCommandLine) {
    const struct {
        const wchar_t* args;
        long exitCode;
        const char* said;
    } cases[] = {{L"--version", 0, "Kestrel 1.0.3"},
                 {L"--help", 0, "Usage: Kestrel.exe"},
                 {L"--bogus", 2, "Kestrel: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.args));
        const std::string output = dir_.File("output.txt");
        {
            KestrelProcess kestrel(Exe(), c.args, output);
            ASSERT_TRUE(kestrel.started());
            EXPECT_EQ(kestrel.Wait(30000), c.exitCode);
        }
        EXPECT_NE(TempDir::Read(output).find(c.said), std::string::npos) << TempDir::Read(output);
    }
    EXPECT_EQ(FindWindowW(nullptr, L"QV_AGENT_SNAP"), nullptr);
}

TEST_F(KestrelProgramTest, SecondStartShowsTheFirstThenLogoffEndsIt) {
    KestrelProcess first(Exe(), L"", dir_.File("first.txt"));
    ASSERT_TRUE(first.started());
    HWND window = WaitForWindow(true, 60000);
    ASSERT_NE(window, nullptr) << TempDir::Read(dir_.File("first.txt"));
    EXPECT_EQ(ProfileFile::ReadString(dir_.File("Kestrel.ini"), "Update", "Kestrel.exe", ""),
              "1.0.3");

    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);  // hidden, as by Esc
    ASSERT_EQ(WaitForWindow(false, 10000), window);
    {
        KestrelProcess second(Exe(), L"", dir_.File("second.txt"));
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.Wait(30000), 0);
    }
    EXPECT_NE(TempDir::Read(dir_.File("second.txt")).find("程序已经运行！"), std::string::npos)
        << TempDir::Read(dir_.File("second.txt"));
    EXPECT_EQ(WaitForWindow(true, 10000), window);

    ASSERT_TRUE(test::EndSession(window));
    EXPECT_EQ(first.Wait(30000), 0);
    EXPECT_EQ(FindWindowW(nullptr, L"QV_AGENT_SNAP"), nullptr);
}

}  // namespace
}  // namespace kestrel
