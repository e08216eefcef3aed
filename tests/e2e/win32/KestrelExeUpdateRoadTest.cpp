// The update road of Kestrel.exe installed by the site's installer, on the stage's Chinese
// desktop (Wine): the agent's "更新版本" button, server-sim saying a newer release is there,
// update.exe with its window fetching the release from a loopback FTP server (the tests' own
// Python server, run beside them), the agent ended, its files replaced and started again, and
// that start swapping in the new updater. And an update.exe killed in the middle of its download:
// the agent served throughout, and the program its autostart entry names still starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/FtpServer.h"
#include "tests/support/RunningSim.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win32/SiteInstall.h"
#include "tests/support/win32/TopWindows.h"
#include "tests/support/win32/WindowsProgram.h"
#include "updater/AgentProcesses.h"
#include "updater/UpdateSettings.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::FtpServer;
using test::TempDir;
using test::WindowsOf;
using test::WindowsProgram;

constexpr int kExitButton = 1;
constexpr int kCheckVersionButton = 1013;
constexpr const wchar_t* kAgentTitle = L"QV_AGENT_SNAP";
constexpr const wchar_t* kUpdateTitle = L"更新进度";

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return test::WaitUntil(done, timeout, 20ms);
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The agent's window of a process other than notPid; null when there is none.
HWND AgentWindowBesides(DWORD notPid) {
    for (HWND window : WindowsOf(0, kAgentTitle)) {
        if (ProcessOf(window) != notPid) return window;
    }
    return nullptr;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether folder holds a staging file of the updater (hidden, named ".update-...").
bool Staging(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
        if (entry.path().filename().string().rfind(".update-", 0) == 0) return true;
    }
    return false;
}

class KestrelExeUpdateRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u) << "run inside scripts/wine-session.sh (zh_CN.UTF-8)";
        registered_ = Autostart::RegisteredPath();
        updaterSettings_ = TempDir::Read(UpdateSettings::Path());
        // Installed as a site installs it: the setup of the build, silently, into this folder.
        ASSERT_EQ(test::InstallSilently(
                      WindowsProgram::Wide(WindowsProgram::WindowsPath(KESTREL_INSTALLER_FILE)),
                      InstallFolder()),
                  0);
        ASSERT_TRUE(TempDir::Exists(folder_.File("Kestrel.exe")));
        std::filesystem::create_directories(
            std::filesystem::u8path(UpdateSettings::Path()).parent_path());
    }
    void TearDown() override {
        // What the updater started is no child of the test: nothing may outlive it.
        for (const char* program : {"update.exe", "Kestrel.exe"}) {
            AgentProcesses::End(folder_.File(program), 10s, 5s);
        }
        EXPECT_EQ(
            test::UninstallSilently(InstallFolder(), L"", WindowsProgram::Wide(scratch_.path())),
            0);
        // The stage's autostart entry and updater settings come back.
        if (registered_.empty()) {
            Autostart::Unregister();
        } else {
            Autostart::Register(registered_);
        }
        if (updaterSettings_.empty()) {
            std::filesystem::remove(std::filesystem::u8path(UpdateSettings::Path()));
        } else {
            TempDir::Write(UpdateSettings::Path(), updaterSettings_);
        }
    }
    // The program folder without its closing separator, as /D= takes it.
    std::filesystem::path InstallFolder() const {
        std::wstring folder = WindowsProgram::Wide(folder_.path());
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        return folder;
    }

    void ServeRelease(const FtpServer& ftp, const std::vector<std::string>& extra = {}) {
        ProfileFile::WriteString(UpdateSettings::Path(), UpdateSettings::kSection,
                                 UpdateSettings::kPortKey, std::to_string(ftp.port()));
        std::string list = "[TextCaption]\r\nfileName=Kestrel.exe\r\nfilecount=" +
                           std::to_string(2 + extra.size()) + "\r\n";
        int i = 0;
        for (const std::string& name : extra) {
            list += "filename" + std::to_string(i++) + "=" + name + "\r\n";
        }
        list += "filename" + std::to_string(i++) + "=Kestrel.exe\r\n";
        list += "filename" + std::to_string(i++) + "=update.exe\r\n";
        ftp.Put("update.ini", list);
        // New builds: the programs with a mark at their end, which the loader ignores.
        ftp.Put("Kestrel.exe", TempDir::Read(folder_.File("Kestrel.exe")) + marker_);
        ftp.Put("update.exe", TempDir::Read(folder_.File("update.exe")) + marker_);
    }
    std::unique_ptr<WindowsProgram> StartAgent() {
        auto agent = std::make_unique<WindowsProgram>(folder_.File("Kestrel.exe"),
                                                      std::vector<std::string>{}, folder_.path());
        EXPECT_TRUE(agent->started()) << "cannot start Kestrel.exe: error " << GetLastError();
        EXPECT_TRUE(WaitFor([&] { return !WindowsOf(agent->pid(), kAgentTitle).empty(); }, 60s))
            << agent->Err();
        return agent;
    }
    // The agent's daily log of today.
    std::string Log() {
        return TempDir::Read(
            folder_.File("log\\" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log"));
    }
    std::string Setting(const std::string& key) {
        return ProfileFile::ReadString(folder_.File("Kestrel.ini"), "General", key, "(missing)");
    }
    // Ends the agent of process pid as its user would: "退出程序" in its window.
    void ExitAgent(DWORD pid) {
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(process, nullptr);
        HWND button = nullptr;
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::vector<HWND> windows = WindowsOf(pid, kAgentTitle);
                button = windows.empty() ? nullptr : GetDlgItem(windows.front(), kExitButton);
                return button != nullptr && test::SendTo(button, BM_CLICK, 0, 0);
            },
            30s));
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        CloseHandle(process);
    }

    TempDir folder_;   // the installed program folder
    TempDir scratch_;  // the uninstaller's copy
    const std::string marker_ = "\nnew build " + std::to_string(GetCurrentProcessId());
    std::string registered_;
    std::string updaterSettings_;
};

TEST_F(KestrelExeUpdateRoad, FromTheButtonToTheRestartedAgent) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.started()) << ftp.Output();
    ServeRelease(ftp);
    // Up to date at the start, so the start-up check stays silent.
    sim::ServerSimOptions upToDate;
    auto server = std::make_unique<test::RunningSim>(upToDate);
    const int port = server->port();
    test::WriteAgentSettings(folder_.File("Kestrel.ini"),
                             {{"ServerAddr", server->Address()}, {"ShowWindow", "1"}});
    SetEnvironmentVariableW(L"KESTREL_TIME_SCALE", L"20");
    const std::unique_ptr<WindowsProgram> agent = StartAgent();
    SetEnvironmentVariableW(L"KESTREL_TIME_SCALE", nullptr);
    const HWND window = WindowsOf(agent->pid(), kAgentTitle).front();
    ASSERT_TRUE(WaitFor([&] { return server->Lines().size() >= 1; }, 60s)) << agent->Err();

    // A newer release is there now.
    server.reset();
    sim::ServerSimOptions newer;
    newer.port = port;
    newer.result = "0";
    newer.ftpIp = "http://127.0.0.1/KestrelUpdate";
    server = std::make_unique<test::RunningSim>(newer);
    ASSERT_TRUE(test::SendTo(GetDlgItem(window, kCheckVersionButton), BM_CLICK, 0, 0));

    // update.exe and its window; once it has begun, the server says "up to date" again for the
    // restarted agent.
    ASSERT_TRUE(WaitFor([&] { return !WindowsOf(0, kUpdateTitle).empty(); }, 60s))
        << agent->Err() << Log();
    const HWND progress = WindowsOf(0, kUpdateTitle).front();
    const DWORD updater = ProcessOf(progress);
    const HANDLE updaterProcess = OpenProcess(SYNCHRONIZE, FALSE, updater);
    ASSERT_NE(updaterProcess, nullptr);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(progress) != FALSE; }, 10s));
    server.reset();
    upToDate.port = port;
    server = std::make_unique<test::RunningSim>(upToDate);

    // The agent is ended, the files go in place, and the updater says so in its box.
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (box = test::MessageBoxOf(updater, L"程序更新成功，请重新登录！")) != nullptr ||
                   Log().find(Ansi("更新失败")) != std::string::npos;
        },
        120s))
        << ftp.Output() << Log();
    ASSERT_NE(box, nullptr) << Log() << agent->Err() << "agent ended " << agent->Ended();
    EXPECT_TRUE(agent->Ended());
    EXPECT_EQ(agent->ExitCode(), 0);
    test::PressButton(box, IDOK);
    EXPECT_EQ(WaitForSingleObject(updaterProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(updaterProcess);

    // The restarted agent: a new process of the new build, the new updater swapped in by its
    // start, and the hand-off's mark cleared.
    HWND restarted = nullptr;
    ASSERT_TRUE(
        WaitFor([&] { return (restarted = AgentWindowBesides(agent->pid())) != nullptr; }, 60s));
    EXPECT_TRUE(WaitFor([&] { return !TempDir::Exists(folder_.File("update1.exe")); }, 30s));
    EXPECT_TRUE(EndsWith(TempDir::Read(folder_.File("Kestrel.exe")), marker_));
    EXPECT_TRUE(EndsWith(TempDir::Read(folder_.File("update.exe")), marker_));
    EXPECT_TRUE(WaitFor([&] { return Setting("ShowUpdateTip") == "0"; }, 30s))
        << Setting("ShowUpdateTip");
    EXPECT_FALSE(Staging(folder_.path()));
    ExitAgent(ProcessOf(restarted));
}

TEST_F(KestrelExeUpdateRoad, AKilledUpdateLeavesAnAgentThatStartsAtTheNextLogon) {
    // Slow enough to be killed in the middle of the first file.
    FtpServer ftp(1 << 20);
    ASSERT_TRUE(ftp.started()) << ftp.Output();
    ftp.Put("big.dat", std::string(16 << 20, 'd'));
    ServeRelease(ftp, {"big.dat"});
    test::WriteAgentSettings(folder_.File("Kestrel.ini"));
    const std::string oldAgent = TempDir::Read(folder_.File("Kestrel.exe"));
    const std::unique_ptr<WindowsProgram> agent = StartAgent();

    // The hand-off's mark, then the updater as the agent starts it.
    ProfileFile::WriteString(folder_.File("Kestrel.ini"), "General", "ShowUpdateTip", "1");
    WindowsProgram update(folder_.File("update.exe"), {"http://127.0.0.1/KestrelUpdate"},
                          folder_.path());
    ASSERT_TRUE(update.started());
    ASSERT_TRUE(WaitFor([&] { return Staging(folder_.path()); }, 60s)) << update.Err();
    update.Terminate();
    ASSERT_TRUE(WaitFor([&] { return update.Ended(); }, 30s));
    SCOPED_TRACE(update.Err() + "\n" + agent->Err() + "\n" + Log());

    // The agent served throughout and its files are the old ones.
    EXPECT_FALSE(agent->Ended()) << agent->Err();
    EXPECT_EQ(TempDir::Read(folder_.File("Kestrel.exe")), oldAgent);
    EXPECT_FALSE(TempDir::Exists(folder_.File("update1.exe")));

    // The next logon starts what the autostart entry names: this folder's agent, which runs.
    const std::string entry = Autostart::RegisteredPath();
    EXPECT_TRUE(ProcessTable::SameProgram(entry, folder_.File("Kestrel.exe"))) << entry;
    ExitAgent(agent->pid());
    WindowsProgram atLogon(entry, {}, folder_.path());
    ASSERT_TRUE(atLogon.started());
    ASSERT_TRUE(WaitFor([&] { return !WindowsOf(atLogon.pid(), kAgentTitle).empty(); }, 60s))
        << atLogon.Err();
    ExitAgent(atLogon.pid());
    EXPECT_EQ(atLogon.ExitCode(), 0);
}

}  // namespace
}  // namespace kestrel
