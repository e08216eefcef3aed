// The Windows installer on a fresh user account: a new Wine prefix of its own, on the stage's
// Chinese desktop. Silent installs into a program folder with a blank and Chinese characters in
// its name and into the default one; the installed Kestrel.exe started there with loopback
// settings and ended; installs over it, also while it runs (it is asked to exit) and while a
// program file is held (refused, nothing replaced); uninstalls that keep the site's data or, with
// /REMOVEDATA, remove it.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "agent/Version.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win32/SiteInstall.h"
#include "tests/support/win32/WindowsProgram.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Quoted;
using test::WindowsProgram;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kAgentWindow = L"QV_AGENT_SNAP";
constexpr int kExitButton = 1;
// What the installer puts in the program folder besides the uninstaller and update.ini.
constexpr const char* kProgramFiles[] = {"Kestrel.exe",  "update.exe", "HCNetSDK.dll",
                                         "dhnetsdk.dll", "NVSSDK.dll", "NetSDK.dll"};

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void Write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.insert(Utf8(entry.path().filename()));
    }
    return names;
}

// Presses the exit button of an agent's window and waits for its process to end: its exit code,
// or -1.
int ExitAgentOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return -1;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(window, kExitButton), BM_CLICK, 0, 0, SMTO_NORMAL, 10000,
                        &result);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

HWND AgentWindow() {
    const HWND window = FindWindowW(nullptr, kAgentWindow);
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

std::optional<std::wstring> UserValue(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

void SetUserValue(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool UserKeyExists(const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

fs::path ShellFolder(int id) {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

fs::path StartMenuEntry() {
    return ShellFolder(CSIDL_PROGRAMS) / L"Kestrel.lnk";
}

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u) << "run inside scripts/wine-session.sh (locale zh_CN.UTF-8)";
        ASSERT_TRUE(fs::exists(setup_)) << Utf8(setup_);
        // Every agent of the test answers its message boxes on standard error, also the one a
        // silent install starts.
        SetEnvironmentVariableW(L"KESTREL_UNATTENDED", L"1");
    }

    int Install(const std::optional<fs::path>& folder) {
        return test::InstallSilently(setup_, folder);
    }
    int Uninstall(const fs::path& folder, const std::wstring& switches) {
        return test::UninstallSilently(folder, switches, WindowsProgram::Wide(scratch_.path()));
    }

    // The installed agent, started with loopback settings and its window up.
    std::unique_ptr<WindowsProgram> StartAgent(const fs::path& folder) {
        if (!fs::exists(folder / L"Kestrel.ini")) {
            Write(folder / L"Kestrel.ini",
                  std::string("[General]\r\nServerAddr=") + test::kLoopbackServerAddr +
                      "\r\nDeviceIp=" + test::kLoopbackDeviceIp +
                      "\r\nDevicePort=" + test::kLoopbackDevicePort + "\r\nShowWindow=1\r\n");
        }
        auto agent = std::make_unique<WindowsProgram>(Utf8(folder / L"Kestrel.exe"),
                                                      std::vector<std::string>{}, Utf8(folder));
        EXPECT_TRUE(agent->started()) << "error " << GetLastError();
        // Its start-up is over once its window shows and it has registered its start at logon.
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                const HWND window = FindWindowW(nullptr, kAgentWindow);
                return window != nullptr && IsWindowVisible(window) &&
                       UserValue(kRunKey, L"kestrel") == Quoted(folder / L"Kestrel.exe");
            },
            60s, 50ms))
            << agent->Err();
        return agent;
    }

    static void ExpectEnded(const WindowsProgram& agent) {
        EXPECT_TRUE(test::WaitUntil([&] { return agent.Ended(); }, 60s, 50ms)) << agent.Err();
        EXPECT_EQ(agent.ExitCode(), 0) << agent.Err();
    }

    void ExpectProgramsOf(const fs::path& folder) {
        for (const char* name : kProgramFiles) {
            EXPECT_TRUE(Read(folder / name) == Read(built_ / name)) << name << " differs";
        }
        // The updater ends, replaces and starts the agent by this name: the program file's own.
        wchar_t agent[64] = {};
        GetPrivateProfileStringW(L"TextCaption", L"fileName", L"", agent, 64,
                                 (folder / L"update.ini").c_str());
        EXPECT_STREQ(agent, L"Kestrel.exe");
        EXPECT_TRUE(fs::exists(folder / L"uninst.exe"));
        EXPECT_FALSE(fs::exists(folder / L"update1.exe"));
    }

    void ExpectRegisteredAt(const fs::path& folder) {
        EXPECT_TRUE(fs::exists(StartMenuEntry()));
        EXPECT_EQ(UserValue(kUninstallKey, L"DisplayName"), L"Kestrel");
        EXPECT_EQ(UserValue(kUninstallKey, L"DisplayVersion"), WindowsProgram::Wide(kVersion));
        EXPECT_EQ(UserValue(kUninstallKey, L"InstallLocation"), folder.wstring());
        EXPECT_EQ(UserValue(kUninstallKey, L"UninstallString"), Quoted(folder / L"uninst.exe"));
        EXPECT_EQ(UserValue(kUninstallKey, L"QuietUninstallString"),
                  Quoted(folder / L"uninst.exe") + L" /S");
    }

    static void ExpectUnregistered() {
        EXPECT_FALSE(fs::exists(StartMenuEntry()));
        EXPECT_FALSE(UserKeyExists(kUninstallKey));
    }

    test::TempDir scratch_;
    const fs::path built_ = WindowsProgram::Wide(WindowsProgram::WindowsPath(test::ProgramDir()));
    const fs::path setup_ =
        WindowsProgram::Wide(WindowsProgram::WindowsPath(KESTREL_INSTALLER_FILE));
};

TEST_F(Installer, InstallRunReinstallAndUninstallKeepingTheSiteData) {
    const fs::path folder = fs::path(WindowsProgram::Wide(scratch_.path())) / L"站点 Kestrel";
    ASSERT_EQ(Install(folder), 0);
    ExpectProgramsOf(folder);
    ExpectRegisteredAt(folder);

    // The installed agent runs with its folder's settings, registers its start at logon and ends
    // on its exit button.
    std::unique_ptr<WindowsProgram> agent = StartAgent(folder);
    ASSERT_NE(AgentWindow(), nullptr);
    EXPECT_EQ(ExitAgentOf(AgentWindow()), 0) << agent->Err();
    ASSERT_TRUE(fs::is_directory(folder / L"log"));
    const std::set<std::string> logs = Entries(folder / L"log");
    ASSERT_FALSE(logs.empty());
    ASSERT_TRUE(fs::is_directory(folder / L"spool"));
    const std::string settings = Read(folder / L"Kestrel.ini");

    // Over it: the programs replaced (a damaged library too, and a stale new updater that the
    // agent's next start would have put over the new update.exe goes), the site's data kept.
    Write(folder / L"NetSDK.dll", "damaged");
    Write(folder / L"update1.exe", "stale updater");
    ASSERT_EQ(Install(folder), 0);
    ExpectProgramsOf(folder);
    EXPECT_EQ(Read(folder / L"Kestrel.ini"), settings);
    EXPECT_EQ(Entries(folder / L"log"), logs);
    EXPECT_TRUE(fs::is_directory(folder / L"spool"));

    // Over a running agent: it is asked to exit and ends as by its exit button; the new one is
    // started in its place.
    agent = StartAgent(folder);
    Write(folder / L"update1.exe", "stale updater");
    ASSERT_EQ(Install(folder), 0);
    ExpectEnded(*agent);
    ExpectProgramsOf(folder);
    ASSERT_TRUE(test::WaitUntil([] { return AgentWindow() != nullptr; }, 60s, 50ms));
    EXPECT_EQ(ExitAgentOf(AgentWindow()), 0);

    // A program file held by a program that is not the agent: refused, nothing replaced.
    Write(folder / L"NetSDK.dll", "damaged");
    const HANDLE held = CreateFileW((folder / L"update.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(folder), 2);
    CloseHandle(held);
    EXPECT_EQ(Read(folder / L"NetSDK.dll"), "damaged");
    ASSERT_EQ(Install(folder), 0);

    // Uninstalled: only the site's data is left, and nothing of the install in the registry.
    ASSERT_EQ(Uninstall(folder, L""), 0);
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"Kestrel.ini", "log", "spool"}));
    EXPECT_EQ(Read(folder / L"Kestrel.ini"), settings);
    EXPECT_EQ(Entries(folder / L"log"), logs);
    ExpectUnregistered();
    EXPECT_EQ(UserValue(kRunKey, L"kestrel"), std::nullopt);
}

TEST_F(Installer, DefaultFolderAndUninstallRemovingTheDataWhileTheAgentRuns) {
    // The default folder is the previous install's: none on this account.
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    const fs::path folder = ShellFolder(CSIDL_LOCAL_APPDATA) / L"Programs" / L"Kestrel";
    ASSERT_EQ(Install(std::nullopt), 0);
    ExpectProgramsOf(folder);
    ExpectRegisteredAt(folder);

    const std::unique_ptr<WindowsProgram> agent = StartAgent(folder);
    fs::create_directories(folder / L"spool");
    Write(folder / L"spool" / L"waiting", "an upload");
    // The updater's own settings, per user.
    const fs::path updaterSettings = ShellFolder(CSIDL_APPDATA) / L"kestrel";
    fs::create_directories(updaterSettings);
    Write(updaterSettings / L"update.ini", "[Ftp]\r\nPort=21\r\n");
    // The start at logon now names another copy of the agent, whose value stays.
    const std::wstring otherCopy = L"\"C:\\其他\\Kestrel.exe\"";
    SetUserValue(kRunKey, L"kestrel", otherCopy);

    ASSERT_EQ(Uninstall(folder, L"/REMOVEDATA"), 0);
    ExpectEnded(*agent);
    EXPECT_FALSE(fs::exists(folder)) << testing::PrintToString(Entries(folder));
    EXPECT_FALSE(fs::exists(updaterSettings));
    ExpectUnregistered();
    EXPECT_EQ(UserValue(kRunKey, L"kestrel"), otherCopy);
}

}  // namespace
}  // namespace kestrel
