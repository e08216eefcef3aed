// The agent's run driven by a window that only records what it is asked, on a window thread
// without a window toolkit: what the run asks of its window in start-up and shutdown, and the
// roads from the host, the recorder and the server through the run's wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/app/AgentRun.h"
#include "agent/app/AgentView.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/Autostart.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"
#include "tests/device/RecorderFixture.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/LoopWindowThread.h"
#include "tests/support/RecordingHostLink.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/RunningSim.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::LoopWindowThread;
using test::RecordingHostLink;
using test::RecordingPrompts;
using test::RunningSim;
using test::TempDir;
using test::WriteAgentSettings;

// A window that writes down every call, one line each, and holds a form as a window would: what
// ShowSettings put there comes back from FormValues.
class RecordingView : public AgentView {
  public:
    std::vector<std::string> calls;
    bool hostChannelOpens = true;
    std::string hostChannelError;

    bool OpenHostChannel(std::string* error) override {
        calls.push_back("OpenHostChannel");
        if (!hostChannelOpens) *error = hostChannelError;
        return hostChannelOpens;
    }
    void CloseHostChannel() override { calls.push_back("CloseHostChannel"); }
    void InitWindow() override { calls.push_back("InitWindow"); }
    bool RegisterHotKey(int id, HotKey key) override {
        calls.push_back("RegisterHotKey " + std::to_string(id) + (key == HotKey::P ? " P" : " F1"));
        return false;  // as where no key can be grabbed: the run goes on
    }
    void SetDeviceTypeNames(const std::vector<std::string>& names) override {
        std::string line = "SetDeviceTypeNames";
        for (const std::string& name : names) line += " " + name;
        calls.push_back(line);
    }
    void ShowSettings(const DeviceSettings& s) override {
        calls.push_back("ShowSettings " + s.ServerAddr);
        form_ = {s.ServerAddr,
                 s.DeviceId,
                 s.DeviceType >= 1 && s.DeviceType <= 4 ? s.DeviceType - 1 : -1,
                 s.DeviceIp,
                 std::to_string(s.DevicePort),
                 s.DeviceUser,
                 s.DevicePwd,
                 std::to_string(s.ChannelNo)};
    }
    SettingsFormValues FormValues() const override {
        const_cast<RecordingView*>(this)->calls.push_back("FormValues");
        return form_;
    }
    void SetInputEnabled(bool enabled) override {
        calls.push_back(std::string("SetInputEnabled ") + (enabled ? "1" : "0"));
    }
    void HideLiveView() override { calls.push_back("HideLiveView"); }
    uint32_t LiveViewWindow() const override { return SnapshotCapture::kPlayWindow; }
    bool IsShown() const override { return shown_; }
    void Show() override {
        calls.push_back("Show");
        shown_ = true;
    }
    void Hide() override {
        calls.push_back("Hide");
        shown_ = false;
    }
    void DeleteTrayIcon() override { calls.push_back("DeleteTrayIcon"); }
    void ShowReminder(const std::string& ansiText) override {
        calls.push_back("ShowReminder " + ansiText);
    }

    size_t Count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

  private:
    SettingsFormValues form_;
    bool shown_ = false;
};

class AgentRunTest : public ::testing::Test {
  protected:
    ~AgentRunTest() override {
        timing::SetScale(1);
        Autostart::Unregister();
    }
    std::string Ini() { return dir_.File("Kestrel.ini"); }
    std::unique_ptr<AgentRun> Make() {
        return std::make_unique<AgentRun>(dir_.File("Kestrel"), view_, window_, prompts_, host_);
    }
    std::vector<RecordingHostLink::Message> HostMessages(uint32_t code) {
        std::vector<RecordingHostLink::Message> all = host_.Messages();
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [code](const auto& m) { return m.code != code; }),
                  all.end());
        return all;
    }

    TempDir dir_;
    RecordingView view_;
    LoopWindowThread window_;
    RecordingPrompts prompts_;
    RecordingHostLink host_;
};

// What the run asks of its window in start-up, in order, for a shown and a hidden start; then
// what it needs from the window thread until the start-up is over, and what shutdown asks.
TEST_F(AgentRunTest, StartUpAndShutDownAskTheWindowInTheirOrder) {
    RunningSim server({});
    const std::string types = "SetDeviceTypeNames 海康 大华 天地伟业 Norvel";
    const struct {
        const char* showWindow;
        std::vector<std::string> untilShown;
    } cases[] = {
        {"1",
         {"OpenHostChannel", "InitWindow", "RegisterHotKey 1001 P", "RegisterHotKey 1002 F1", types,
          "ShowSettings " + server.Address(), "HideLiveView", "SetInputEnabled 0", "Show"}},
        // The hidden start saves the stored settings as the save button does, then hides the
        // window on timer 1 once it has shown.
        {"0",
         {"OpenHostChannel", "InitWindow", "RegisterHotKey 1001 P", "RegisterHotKey 1002 F1", types,
          "ShowSettings " + server.Address(), "HideLiveView", "FormValues", "DeleteTrayIcon",
          "Hide", "SetInputEnabled 0", "Show"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ShowWindow=") + c.showWindow);
        view_.calls.clear();
        WriteAgentSettings(Ini(), {{"ServerAddr", server.Address()}, {"ShowWindow", c.showWindow}});
        const size_t heartbeats = HostMessages(2064).size();
        auto run = Make();
        run->StartUp();
        EXPECT_EQ(view_.calls, c.untilShown);
        const bool hidden = std::string(c.showWindow) == "0";
        EXPECT_EQ(window_.TimerActive(AgentRun::kHideTimerId), hidden);
        EXPECT_EQ(Autostart::RegisteredPath(), hidden ? "" : dir_.File("Kestrel"));
        Autostart::Unregister();

        // The version check's answer gives the form back; the hide timer fires once; the
        // heartbeat thread runs and reaches the host.
        ASSERT_TRUE(window_.RunUntil(
            [&] {
                return !run->versionCheck().Running() &&
                       !window_.TimerActive(AgentRun::kHideTimerId) &&
                       HostMessages(2064).size() > heartbeats;
            },
            10000));
        EXPECT_EQ(view_.Count("SetInputEnabled 1"), 1u);
        EXPECT_EQ(view_.Count("Hide"), hidden ? 2u : 0u);
        EXPECT_TRUE(prompts_.boxes.empty());

        const size_t before = view_.calls.size();
        run->ShutDown();
        ASSERT_EQ(view_.calls.size(), before + 1);
        EXPECT_EQ(view_.calls.back(), "CloseHostChannel");
        EXPECT_TRUE(prompts_.shutDown);
        // The threads are gone: nothing more reaches the host, and a later check asks nothing.
        const size_t sent = host_.Messages().size();
        run->CheckVersion(VersionCheck::Mode::kButton);
        run->ShutDown();
        window_.RunUntil([] { return false; }, 50);
        EXPECT_EQ(host_.Messages().size(), sent);
        EXPECT_EQ(view_.calls.size(), before + 1);
        prompts_.shutDown = false;
    }
}

// A window the host cannot reach is said in the log and on stderr; the run starts anyway.
TEST_F(AgentRunTest, HostChannelThatCannotOpenIsSaidAndTheRunGoesOn) {
    WriteAgentSettings(Ini());
    view_.hostChannelOpens = false;
    view_.hostChannelError = "name taken by process 42";
    testing::internal::CaptureStderr();
    auto run = Make();
    run->StartUp();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the host program cannot reach this agent, no card swipe will arrive: "
                        "name taken by process 42"),
              std::string::npos)
        << said;
    const std::string log = TempDir::Read(DailyLog::Instance().CurrentPath());
    EXPECT_NE(log.find(Ansi("[Error] 主窗口消息通道不可用:name taken by process 42")),
              std::string::npos);
    EXPECT_EQ(view_.calls.back(), "Show");
}

// A card swipe handed over by the window reaches the recorder and the server and comes back to
// the host; family 3 continues its capture on the library's notifications, which the run brings
// onto the window thread.
TEST_F(AgentRunTest, CardSwipeFromTheWindowComesBackAsCaptureResult) {
    test::Recorder recorder(test::DeviceRecorderOptions(3));
    RunningSim server({});
    WriteAgentSettings(Ini(), {{"ServerAddr", server.Address()},
                               {"DeviceType", "3"},
                               {"DeviceIp", "127.0.0.1"},
                               {"DevicePort", std::to_string(recorder.port())},
                               {"DeviceUser", "admin"},
                               {"DevicePwd", "80613"}});
    auto run = Make();
    run->StartUp();

    CardSwipeRecord swipe{};
    std::snprintf(swipe.cardNo, sizeof swipe.cardNo, "C-0042");
    std::snprintf(swipe.certNo, sizeof swipe.certNo, "110101199001011234");
    swipe.swipeTime = 1700000000;
    run->OnCopyData(2053, &swipe, sizeof swipe);
    ASSERT_TRUE(window_.RunUntil([&] { return !HostMessages(2055).empty(); }, 20000))
        << recorder.log().Text();
    const auto result = RecordingHostLink::As<CaptureResultRecord>(HostMessages(2055)[0]);
    EXPECT_EQ(result.result, 1);
    EXPECT_STREQ(result.cardNo, "C-0042");
    const auto lines = server.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("CmdType=SaveCaptureData") != std::string::npos;
                            }),
              1);
    run->ShutDown();
}

// The server's reminder reaches the window through the heartbeat and the window thread: timer
// 1000 a (scaled) minute later, the box, the timer again for the next time. The hot keys show
// the window; other ids do nothing.
TEST_F(AgentRunTest, ReminderTimerAndHotKeysReachTheWindow) {
    timing::SetScale(600);  // a minute in 100 ms
    sim::ServerSimOptions options;
    // ASCII: the Windows build hands it to the Linux server-sim on a command line in the ANSI
    // code page, which keeps nothing else intact. The reminder's code page is the heartbeat
    // suite's.
    options.remind = "renew before the month ends";
    RunningSim server(options);
    WriteAgentSettings(Ini(), {{"ServerAddr", server.Address()}});
    auto run = Make();
    run->StartUp();
    const std::string box = "ShowReminder renew before the month ends";
    ASSERT_TRUE(window_.RunUntil([&] { return view_.Count(box) == 1; }, 10000));
    EXPECT_EQ(run->remindTimerId(), AgentRun::kRemindTimerId);
    EXPECT_TRUE(window_.TimerActive(AgentRun::kRemindTimerId));

    for (const int id : {AgentRun::kHotKeyShowP, AgentRun::kHotKeyShowF1, 1003}) {
        view_.Hide();
        run->OnHotKey(id);
        EXPECT_EQ(view_.IsShown(), id != 1003) << id;
    }
    run->ShutDown();
}

}  // namespace
}  // namespace kestrel
