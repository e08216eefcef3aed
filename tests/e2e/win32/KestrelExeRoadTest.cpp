// The road of the real Kestrel.exe on a Chinese Windows desktop (Wine, in the stage's zh_CN
// locale): the program copied into a folder of its own with a Kestrel.ini of loopback settings,
// the Linux recorder-sim and server-sim beside it, and host-sim.exe as the host program. A card
// swipe with a Chinese (GBK) name comes back as its CaptureResult and its upload reaches the
// server; the agent's heartbeat reaches the host and is answered; settings typed into the window
// and saved with "保存配置" land in Kestrel.ini and are used; a second start says "程序已经运行！"
// and leaves one agent; "退出程序" ends it with exit code 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/RunningSim.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win32/TopWindows.h"
#include "tests/support/win32/WindowsProgram.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::MessageBoxOf;
using test::SendTo;
using test::TempDir;
using test::WindowsOf;
using test::WindowsProgram;

// Control ids of the main window (dialog template 102).
constexpr int kExitButton = 1;
constexpr int kDeviceIdEdit = 1003;
constexpr int kDevicePwdEdit = 1008;
constexpr int kChannelEdit = 1009;
constexpr int kSaveButton = 1010;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return test::WaitUntil(done, timeout, 20ms);
}

class KestrelExeRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stage's Chinese desktop: the texts below are GBK without any override.
        ASSERT_EQ(GetACP(), 936u) << "run inside scripts/wine-session.sh, whose locale is "
                                     "zh_CN.UTF-8 (code page 936)";
        namespace fs = std::filesystem;
        const fs::path built = WindowsProgram::WindowsPath(test::ProgramDir());
        ASSERT_TRUE(fs::exists(built / "Kestrel.exe")) << built;
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            if (name == "Kestrel.exe" || entry.path().extension() == ".dll") {
                fs::copy_file(entry.path(), fs::path(folder_.File(name)));
            }
        }
        hostSim_ = WindowsProgram::WindowsPath(test::ProgramDir()) + "host-sim.exe";
    }

    std::unique_ptr<WindowsProgram> StartAgent() {
        auto agent = std::make_unique<WindowsProgram>(folder_.File("Kestrel.exe"),
                                                      std::vector<std::string>{}, folder_.path());
        EXPECT_TRUE(agent->started()) << "cannot start Kestrel.exe: error " << GetLastError();
        return agent;
    }
    // Runs host-sim.exe to its end; its output, or "" after a failure.
    std::string HostSim(const std::vector<std::string>& args, const WindowsProgram& agent) {
        WindowsProgram host(hostSim_, args);
        if (!WaitFor([&] { return host.Ended(); }, 120s)) {
            ADD_FAILURE() << "host-sim.exe did not end: " << host.Out() << host.Err();
            return "";
        }
        EXPECT_EQ(host.ExitCode(), 0) << host.Out() << host.Err() << "\nthe agent:\n"
                                      << agent.Err();
        return host.Out();
    }
    std::string Swipe(const std::string& destination, const WindowsProgram& agent) {
        return HostSim({"swipe", "--card", "6222000011112222", "--name", "张三", "--cert-type", "1",
                        "--cert-no", "110101199003077777", "--time", "1425637200", "--path",
                        destination, "--wait-result", "90"},
                       agent);
    }
    std::string Setting(const std::string& key) {
        return ProfileFile::ReadString(folder_.File("Kestrel.ini"), "General", key, "");
    }
    std::string Log() {
        return TempDir::Read(
            folder_.File("log\\" + Clock::Format(Clock::Now(), "%Y-%m-%d") + ".log"));
    }

    TempDir folder_;        // the agent's program folder
    TempDir destinations_;  // where the snapshots go
    TempDir uploads_;       // what server-sim stored
    std::string hostSim_;
};

TEST_F(KestrelExeRoad, SwipeHeartbeatSettingsSecondStartAndExit) {
    test::SimulatorHarness recorder(recorder::SimulatorOptions{});
    sim::ServerSimOptions serverOptions;
    serverOptions.captureDir = uploads_.path();
    test::RunningSim server(serverOptions);
    test::WriteAgentSettings(folder_.File("Kestrel.ini"),
                             {{"ServerAddr", server.Address()},
                              {"DeviceId", "77"},
                              {"DeviceType", "1"},
                              {"DevicePort", std::to_string(recorder.port())},
                              {"DeviceUser", "admin"},
                              {"DevicePwd", "80613"},
                              {"ChannelNo", "2"},
                              {"ShowWindow", "1"}});

    // The host program is up before the agent, so the agent's first heartbeat finds it.
    WindowsProgram listener(hostSim_,
                            {"listen", "--reply-heartbeats", "--count", "1", "--timeout", "90"});
    ASSERT_TRUE(WaitFor([] { return FindWindowW(nullptr, L"THIRD_AGENT_HEART") != nullptr; }, 30s))
        << listener.Err();
    // The first agent answers its own message boxes on standard error (none is expected).
    SetEnvironmentVariableW(L"KESTREL_UNATTENDED", L"1");
    const std::unique_ptr<WindowsProgram> agent = StartAgent();
    SetEnvironmentVariableW(L"KESTREL_UNATTENDED", nullptr);
    ASSERT_TRUE(WaitFor([&] { return !WindowsOf(agent->pid(), L"QV_AGENT_SNAP").empty(); }, 60s))
        << agent->Err();
    const HWND window = WindowsOf(agent->pid(), L"QV_AGENT_SNAP").front();

    // The heartbeat, with the program's path and the recorder's serial, and the host's answer.
    ASSERT_TRUE(WaitFor([&] { return listener.Ended(); }, 90s)) << agent->Err();
    EXPECT_EQ(listener.ExitCode(), 0) << listener.Err();
    const std::string beat = listener.Out();
    EXPECT_NE(beat.find("AgentHeartbeat size=392 time="), std::string::npos) << beat;
    EXPECT_NE(beat.find(" one=1 serial=KSIM0000000001 exe="), std::string::npos) << beat;
    EXPECT_NE(beat.find("\\Kestrel.exe\n"), std::string::npos) << beat;
    EXPECT_NE(beat.find(" HeartbeatReply size=4 time="), std::string::npos) << beat;
    EXPECT_TRUE(
        WaitFor([&] { return Log().find(Ansi("收到心跳返回消息")) != std::string::npos; }, 10s))
        << Log();

    // A swipe with a GBK name: its CaptureResult, the picture and the upload.
    const std::string destination = destinations_.File("swipe-1.bmp");
    const std::string result = Swipe(destination, *agent);
    EXPECT_NE(result.find("CaptureResult size=336 result=1 card=6222000011112222 name=张三 "
                          "cert-type=1 cert-no=110101199003077777 time=1425637200 one1=1 "
                          "one2=1 path=" +
                          destination + "\n"),
              std::string::npos)
        << result;
    const std::string picture = TempDir::Read(destination);
    ASSERT_GT(picture.size(), 2u);
    EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");
    ASSERT_TRUE(WaitFor([&] { return TempDir::Exists(uploads_.File("capture-0001.txt")); }, 10s));
    EXPECT_EQ(TempDir::Read(uploads_.File("capture-0001.jpg")), picture);
    const std::string fields = TempDir::ReadText(uploads_.File("capture-0001.txt"));
    for (const char* field :
         {"CmdType=SaveCaptureData\n", "DeviceCode=77\n", "CameraNo=2\n",
          "SurenameId=6222000011112222\n", "Name=张三\n", "CertifiNum=110101199003077777\n"}) {
        EXPECT_NE(fields.find(field), std::string::npos) << field << " in\n" << fields;
    }

    // New settings typed into the form and saved: in the file (the password protected), the
    // window hidden, and the next upload made with them.
    ASSERT_TRUE(IsWindowVisible(window));
    for (const auto& [id, text] : std::vector<std::pair<int, const wchar_t*>>{
             {kDeviceIdEdit, L"88"}, {kChannelEdit, L"3"}, {kDevicePwdEdit, L"80613"}}) {
        ASSERT_TRUE(SendTo(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
    }
    ASSERT_TRUE(SendTo(GetDlgItem(window, kSaveButton), BM_CLICK, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(window); }, 10s)) << agent->Err();
    EXPECT_EQ(Setting("DeviceId"), "88");
    EXPECT_EQ(Setting("ChannelNo"), "3");
    EXPECT_EQ(Setting("DevicePort"), std::to_string(recorder.port()));
    EXPECT_NE(Setting("DevicePwd"), "80613");
    EXPECT_NE(Setting("DevicePwd"), "");
    Swipe(destinations_.File("swipe-2.bmp"), *agent);
    ASSERT_TRUE(WaitFor([&] { return TempDir::Exists(uploads_.File("capture-0002.txt")); }, 10s));
    const std::string second = TempDir::ReadText(uploads_.File("capture-0002.txt"));
    EXPECT_NE(second.find("DeviceCode=88\n"), std::string::npos) << second;
    EXPECT_NE(second.find("CameraNo=3\n"), std::string::npos) << second;

    // A second start: its message box, then it ends and the first agent is the only one.
    const std::unique_ptr<WindowsProgram> again = StartAgent();
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] { return (box = MessageBoxOf(again->pid(), L"程序已经运行！")) != nullptr; }, 60s))
        << again->Err();
    test::PressButton(box, IDOK);
    ASSERT_TRUE(WaitFor([&] { return again->Ended(); }, 30s));
    EXPECT_EQ(again->ExitCode(), 0);
    EXPECT_EQ(WindowsOf(0, L"QV_AGENT_SNAP"), std::vector<HWND>{window});
    EXPECT_FALSE(agent->Ended());

    // "退出程序" ends the agent.
    ASSERT_TRUE(SendTo(GetDlgItem(window, kExitButton), BM_CLICK, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return agent->Ended(); }, 60s)) << agent->Err();
    EXPECT_EQ(agent->ExitCode(), 0) << agent->Err();
    EXPECT_TRUE(WindowsOf(0, L"QV_AGENT_SNAP").empty());
}

}  // namespace
}  // namespace kestrel
