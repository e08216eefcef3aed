// The heartbeat thread against real peers: the host's window "THIRD_AGENT_HEART" in this process
// (on Linux on a private session bus, the test running under dbus-run-session; on Windows a real
// window receiving WM_COPYDATA), an HTTP server on loopback as the central server, a profile file
// in a temporary folder and the daily log written there. Time runs 1000 times faster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/SettingsKeys.h"
#include "agent/heartbeat/Heartbeat.h"
#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"
#include "tests/heartbeat/HostWindow.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/server/RawHttpServer.h"
#include "tests/support/LoopbackNetwork.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

constexpr double kTimeScale = 1000;  // a pass every 120 ms, "Online" every 1.2 s

const char* const kNormalOne = "<Response><IsNormal>1</IsNormal></Response>";

// The central server: answers every "Online" with the reply set by the test and records what it
// got, including how many host heartbeats the host had handled at that moment.
class CentralServer {
  public:
    struct Post {
        std::string body;
        std::string cookie;  // "<none>" without a Cookie header
        int hostHeartbeatsSoFar;
    };
    struct Reply {
        int status = 200;
        std::string body = kNormalOne;
        std::string setCookie;  // one Set-Cookie value, on the first reply only
        int delayMs = 0;        // before answering
    };

    explicit CentralServer(const std::atomic<int>& hostCount)
        : hostCount_(hostCount),
          http_([this](const test::RawSocket& peer, const std::string& request) {
              Answer(peer, request);
          }) {}

    std::string Addr() const { return http_.Url("/app"); }
    void SetReply(const Reply& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
    }
    std::vector<Post> Posts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }
    size_t PostCount() const { return Posts().size(); }

  private:
    void Answer(const test::RawSocket& peer, const std::string& request) {
        using test::RawHttpServer;
        if (request.rfind("POST /app/catch.do ", 0) != 0) {
            peer.SendAll(RawHttpServer::Reply(404, ""));
            return;
        }
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reply = reply_;
        }
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        std::string headers = "Content-Type: text/xml; charset=UTF-8\r\n";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posts_.push_back({RawHttpServer::Body(request),
                              RawHttpServer::Header(request, "Cookie").value_or("<none>"),
                              hostCount_.load()});
            if (posts_.size() == 1 && !reply.setCookie.empty()) {
                headers += "Set-Cookie: " + reply.setCookie + "\r\n";
            }
        }
        peer.SendAll(RawHttpServer::Reply(reply.status, reply.body, headers));
    }

    const std::atomic<int>& hostCount_;
    mutable std::mutex mutex_;
    Reply reply_;               // guarded by mutex_
    std::vector<Post> posts_;   // guarded by mutex_
    test::RawHttpServer http_;  // serves on a thread of its own until the object goes
};

// deviceSerial and CheckDevice as device access provides them: CheckDevice learns the serial on
// its learnOnCall-th call (0: never).
struct FakeDevice {
    std::mutex sessionLock;
    std::string serial;  // guarded by sessionLock
    std::atomic<int> checks{0};
    std::atomic<int> retryRounds{0};  // retries of spooled uploads asked for
    int learnOnCall = 0;
    bool throwOnCheck = false;

    HeartbeatHooks Hooks(std::vector<std::string>* armed, std::atomic<int>* cancels,
                         std::mutex* reminderLock) {
        HeartbeatHooks hooks;
        hooks.checkDevice = [this] {
            const int n = ++checks;
            if (throwOnCheck) throw std::runtime_error("recorder library missing");
            if (n == learnOnCall) {
                std::lock_guard<std::mutex> lock(sessionLock);
                serial = "DS-7804HGH";
            }
        };
        hooks.deviceSerial = [this] {
            std::lock_guard<std::mutex> lock(sessionLock);
            return serial;
        };
        hooks.armReminder = [armed, reminderLock](std::string text) {
            std::lock_guard<std::mutex> lock(*reminderLock);
            armed->push_back(std::move(text));
        };
        hooks.cancelReminder = [cancels] { ++*cancels; };
        hooks.retryUploads = [this] { ++retryRounds; };
        return hooks;
    }
};

class HeartbeatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(host_.Usable(&why)) << why;
        previousCodeSet_ = CodePage::AnsiCodeSet();
        CodePage::SetAnsiCodeSet("GBK");
        timing::SetScale(kTimeScale);
        log_ = std::make_unique<DailyLog>(dir_.path());
        ini_ = dir_.File("Kestrel.ini");
        WriteIni(server_.Addr(), "4711");
    }
    void TearDown() override {
        heartbeat_.reset();
        host_.Close();
        timing::SetScale(1);
        CodePage::SetAnsiCodeSet(previousCodeSet_);
    }

    void WriteIni(const std::string& serverAddr, const std::string& deviceId) {
        std::string text = "[General]\r\nDeviceType=1\r\n";
        if (!serverAddr.empty()) text += "ServerAddr=" + serverAddr + "\r\n";
        if (!deviceId.empty()) text += "DeviceId=" + deviceId + "\r\n";
        TempDir::Write(ini_, text);
    }

    // The host program's window; the handler runs on this (the main) thread while the test
    // pumps events. onCall runs after the record is kept.
    void StartHost(std::function<void()> onCall = nullptr) {
        std::string error;
        ASSERT_TRUE(host_.Open(
            [this, onCall](uint32_t code, const std::string& record) {
                {
                    std::lock_guard<std::mutex> lock(hostLock_);
                    hostGot_.push_back({code, record});
                }
                ++hostCount_;
                if (onCall) onCall();
                return 0;
            },
            &error))
            << error;
    }
    std::vector<std::pair<uint32_t, std::string>> HostGot() {
        std::lock_guard<std::mutex> lock(hostLock_);
        return hostGot_;
    }

    void StartHeartbeat(HostLink& link, const std::string& exePath = "/opt/kestrel/Kestrel") {
        heartbeat_ = std::make_unique<Heartbeat>(link, settings_, ini_, exePath, isNormal_, *log_,
                                                 device_.Hooks(&armed_, &cancels_, &reminderLock_));
        ASSERT_TRUE(heartbeat_->Start());
    }
    void StartHeartbeat() { StartHeartbeat(host_.AgentLink()); }

    std::vector<std::string> LogLines() { return test::ReadLines(log_->CurrentPath()); }
    static bool Is(const std::string& line, const char* level, const char* utf8Message) {
        const std::string tail = std::string("[") + level + "] " + Ansi(utf8Message);
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    int CountLines(const char* level, const char* utf8Message) {
        int n = 0;
        for (const std::string& line : LogLines()) n += Is(line, level, utf8Message);
        return n;
    }
    int ServerLines() { return CountLines("Debug", "向中心服务器发送心跳"); }
    int HostMissingLines() { return CountLines("Error", "发送心跳,未找到THIRD_AGENT_HEART窗口"); }
    int HostSendLines() { return CountLines("Debug", "向THIRD_AGENT_HEART窗口发送心跳"); }

    std::vector<std::string> Armed() {
        std::lock_guard<std::mutex> lock(reminderLock_);
        return armed_;
    }

    test::HostWindow host_;  // and the agent's link to it; first made, last gone
    TempDir dir_;
    std::string ini_;
    std::string previousCodeSet_;
    std::unique_ptr<DailyLog> log_;
    std::atomic<int> hostCount_{0};
    CentralServer server_{hostCount_};
    SettingsStore settings_;
    std::atomic<int> isNormal_{1};
    FakeDevice device_;
    std::mutex reminderLock_;
    std::vector<std::string> armed_;  // guarded by reminderLock_
    std::atomic<int> cancels_{0};
    std::mutex hostLock_;
    std::vector<std::pair<uint32_t, std::string>> hostGot_;  // guarded by hostLock_
    std::unique_ptr<Heartbeat> heartbeat_;
};

// The first pass sends one host heartbeat and "Online" with temp 0 at once; the host gets one
// heartbeat per pass; the next "Online" (temp 1) goes out on the tenth pass after the first.
TEST_F(HeartbeatTest, OnlineAtOnceThenOnTheTenthPass) {
    {
        std::lock_guard<std::mutex> lock(device_.sessionLock);
        device_.serial = "SN-0001";
    }
    StartHost();
    const std::string longExe = "/opt/" + std::string(300, 'k') + "/Kestrel";
    const uint32_t before = static_cast<uint32_t>(Clock::Now());
    StartHeartbeat(host_.AgentLink(), longExe);
    ASSERT_TRUE(test::WaitUntil([&] { return server_.PostCount() >= 2; }, 20000));
    const uint32_t after = static_cast<uint32_t>(Clock::Now());
    heartbeat_->Stop();

    const auto posts = server_.Posts();
    EXPECT_EQ(posts[0].body, "CmdType=Online&DeviceCode=4711&temp=0");
    EXPECT_EQ(posts[0].hostHeartbeatsSoFar, 1);
    EXPECT_EQ(posts[1].body, "CmdType=Online&DeviceCode=4711&temp=1");
    EXPECT_EQ(posts[1].hostHeartbeatsSoFar, 11);

    const auto got = HostGot();
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got[0].first, kAgentHeartbeat);
    ASSERT_EQ(got[0].second.size(), sizeof(AgentHeartbeatRecord));
    AgentHeartbeatRecord sent;
    std::memcpy(&sent, got[0].second.data(), sizeof sent);
    EXPECT_GE(sent.now, before);
    EXPECT_LE(sent.now, after);
    auto expected = test::Zeroed<AgentHeartbeatRecord>();
    test::SetText(expected.exePath, longExe.substr(0, 255));
    test::SetText(expected.deviceSerial, "SN-0001");
    expected.now = sent.now;
    expected.one = 1;
    EXPECT_EQ(got[0].second, test::Bytes(expected));
    EXPECT_EQ(device_.checks.load(), 0);  // the serial was known
    // Every pass, the stopped one included, asks for a retry round of the spooled uploads.
    EXPECT_EQ(static_cast<size_t>(device_.retryRounds.load()), got.size());

    // Each pass logs its host line before the server line of the same pass.
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(Is(lines[0], "Debug", "向THIRD_AGENT_HEART窗口发送心跳")) << lines[0];
    EXPECT_TRUE(Is(lines[1], "Debug", "向中心服务器发送心跳")) << lines[1];
    EXPECT_EQ(HostMissingLines(), 0);
}

// The executable's path is a file name (in the file names' charset: UTF-8 on Linux, the system's
// code page on Windows); the record carries it as text in the site's code page (GBK), so a
// Chinese program folder reaches the host readable.
TEST_F(HeartbeatTest, ProgramPathGoesToTheHostInTheCodePage) {
    const std::string fileSystemCodeSet = CodePage::FileSystemCodeSet();
    const std::string folder =
        CodePage::Convert("\xE4\xB8\xAD\xE6\x96\x87", "UTF-8", fileSystemCodeSet.c_str());  // 中文
    if (folder.find('?') != std::string::npos) {
        GTEST_SKIP() << "file names are in " << fileSystemCodeSet
                     << " here, which holds no Chinese (heartbeat_test_cp936 runs this on a "
                        "Chinese Windows code page)";
    }
    StartHost();
    StartHeartbeat(host_.AgentLink(), "/opt/" + folder + "/Kestrel");
    ASSERT_TRUE(test::WaitUntil([&] { return hostCount_.load() >= 1; }));
    heartbeat_->Stop();
    const auto got = HostGot();
    AgentHeartbeatRecord sent;
    std::memcpy(&sent, got[0].second.data(), sizeof sent);
    EXPECT_EQ(FieldText(sent.exePath), "/opt/\xD6\xD0\xCE\xC4/Kestrel");
}

// The thread's one client keeps the server's cookies from one "Online" to the next.
TEST_F(HeartbeatTest, ServerCookiesComeBackOnTheNextOnline) {
    CentralServer::Reply reply;
    reply.setCookie = "JSESSIONID=77AB; Path=/app";
    server_.SetReply(reply);
    StartHost();
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return server_.PostCount() >= 2; }, 20000));
    heartbeat_->Stop();
    const auto posts = server_.Posts();
    EXPECT_EQ(posts[0].cookie, "<none>");
    EXPECT_EQ(posts[1].cookie, "JSESSIONID=77AB;");
}

// What one "Online" exchange does to the IsNormal flag and the reminder.
TEST_F(HeartbeatTest, OnlineReplyTable) {
    struct Case {
        const char* name;
        int status;
        const char* body;  // UTF-8, as the server sends it
        bool serverDown;
        int flagBefore;
        int flagAfter;
        std::vector<const char*> armed;  // UTF-8 texts
        int cancels;
    };
    const Case cases[] = {
        {"exact 1 sets", 200, kNormalOne, false, 0, 1, {}, 0},
        {"blank and 1 clears",
         200,
         "<Response><IsNormal> 1</IsNormal></Response>",
         false,
         1,
         0,
         {},
         0},
        {"0 clears", 200, "<Response><IsNormal>0</IsNormal></Response>", false, 1, 0, {}, 0},
        {"missing IsNormal leaves 0",
         200,
         "<Response><Other>1</Other></Response>",
         false,
         0,
         0,
         {},
         0},
        {"missing IsNormal leaves 1", 200, "<Response/>", false, 1, 1, {}, 0},
        {"no Response clears", 200, "<Reply><IsNormal>1</IsNormal></Reply>", false, 1, 0, {}, 0},
        {"empty reply clears", 200, "", false, 1, 0, {}, 0},
        {"HTTP 500 clears", 500, kNormalOne, false, 1, 0, {}, 0},
        {"server down clears", 200, kNormalOne, true, 1, 0, {}, 0},
        {"Remind arms",
         200,
         "<Response><IsNormal>1</IsNormal><Remind>请于月底前续费</Remind></Response>",
         false,
         0,
         1,
         {"请于月底前续费"},
         0},
        {"empty Remind cancels",
         200,
         "<Response><IsNormal>1</IsNormal><Remind></Remind></Response>",
         false,
         1,
         1,
         {},
         1},
        {"Remind alone arms and leaves the flag",
         200,
         "<Response><Remind>x</Remind></Response>",
         false,
         0,
         0,
         {"x"},
         0},
        {"Remind before IsNormal is missed",
         200,
         "<Response><Remind>x</Remind><IsNormal>1</IsNormal></Response>",
         false,
         0,
         1,
         {},
         0},
    };
    StartHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.serverDown ? "http://127.0.0.1:" + std::to_string(test::UnusedPort())
                              : server_.Addr(),
                 "1");
        CentralServer::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        server_.SetReply(reply);
        isNormal_ = c.flagBefore;
        {
            std::lock_guard<std::mutex> lock(reminderLock_);
            armed_.clear();
        }
        cancels_ = 0;
        const int serverLines = ServerLines();
        StartHeartbeat();
        ASSERT_TRUE(test::WaitUntil([&] { return ServerLines() > serverLines; }));
        heartbeat_->Stop();
        heartbeat_.reset();

        EXPECT_EQ(isNormal_.load(), c.flagAfter);
        std::vector<std::string> expectedArmed;
        for (const char* text : c.armed) expectedArmed.push_back(Ansi(text));
        EXPECT_EQ(Armed(), expectedArmed);
        EXPECT_EQ(cancels_.load(), c.cancels);
    }
}

// ServerAddr and DeviceId are read from the file before every "Online" and stored into
// DeviceSettings; a server that was down and comes back is reached again at the next "Online".
TEST_F(HeartbeatTest, SettingsReReadBeforeEveryOnline) {
    const std::string downAddr = "http://127.0.0.1:" + std::to_string(test::UnusedPort());
    WriteIni(downAddr, "12");
    settings_.Update([](DeviceSettings& s) {
        s.ServerAddr = "http://form-value";
        s.DeviceId = "99";
        s.DeviceIp = "127.0.0.3";
    });
    isNormal_ = 1;
    StartHost();
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return ServerLines() >= 1; }));
    EXPECT_EQ(isNormal_.load(), 0);
    DeviceSettings now = settings_.Snapshot();
    EXPECT_EQ(now.ServerAddr, downAddr);
    EXPECT_EQ(now.DeviceId, "12");
    EXPECT_EQ(now.DeviceIp, "127.0.0.3");  // only the two keys are re-read

    WriteIni(server_.Addr(), "13");  // edited while the agent runs
    ASSERT_TRUE(test::WaitUntil([&] { return server_.PostCount() >= 1; }, 20000));
    ASSERT_TRUE(test::WaitUntil([&] { return isNormal_.load() == 1; }));
    heartbeat_->Stop();
    EXPECT_EQ(server_.Posts()[0].body, "CmdType=Online&DeviceCode=13&temp=1");
    now = settings_.Snapshot();
    EXPECT_EQ(now.ServerAddr, server_.Addr());
    EXPECT_EQ(now.DeviceId, "13");
}

TEST_F(HeartbeatTest, MissingKeysTakeTheDefaults) {
    WriteIni(server_.Addr(), "");  // no DeviceId
    StartHost();
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return server_.PostCount() >= 1; }));
    heartbeat_->Stop();
    heartbeat_.reset();
    EXPECT_EQ(server_.Posts()[0].body, "CmdType=Online&DeviceCode=0&temp=0");
    EXPECT_EQ(settings_.Snapshot().DeviceId, "0");
}

// With no settings file at all the "Online" goes to the built-in server address.
TEST_F(HeartbeatTest, NoSettingsFileTakesTheBuiltInServer) {
    KESTREL_REQUIRE_LOOPBACK_ONLY_NETWORK();
    std::remove(ini_.c_str());
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return ServerLines() >= 1; }, 20000));
    heartbeat_->Stop();
    EXPECT_EQ(settings_.Snapshot().ServerAddr, keys::kServerAddr.defaultText);
    EXPECT_EQ(settings_.Snapshot().DeviceId, "0");
}

// Without the host window: one Error line per pass, no CheckDevice, nothing sent. Once the host
// is there, CheckDevice runs before each host heartbeat until it learns the serial, which then
// travels in the record; no Error line follows.
TEST_F(HeartbeatTest, CheckDeviceOnlyWhileSerialEmptyAndHostPresent) {
    device_.learnOnCall = 3;
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return HostMissingLines() >= 3; }));
    EXPECT_EQ(device_.checks.load(), 0);
    EXPECT_EQ(HostSendLines(), 0);
    EXPECT_GE(ServerLines(), 1);  // the server heartbeat does not depend on the host

    StartHost();
    ASSERT_TRUE(test::WaitUntil([&] { return hostCount_.load() >= 5; }));
    heartbeat_->Stop();
    EXPECT_EQ(device_.checks.load(), 3);
    const auto got = HostGot();
    for (size_t i = 0; i < got.size(); ++i) {
        AgentHeartbeatRecord record;
        std::memcpy(&record, got[i].second.data(), sizeof record);
        EXPECT_EQ(FieldText(record.deviceSerial), i < 2 ? "" : "DS-7804HGH") << i;
    }
    // Every pass writes exactly one host line: Error lines only until the first send.
    bool sending = false;
    for (const std::string& line : LogLines()) {
        if (Is(line, "Debug", "向THIRD_AGENT_HEART窗口发送心跳")) sending = true;
        if (sending) {
            EXPECT_FALSE(Is(line, "Error", "发送心跳,未找到THIRD_AGENT_HEART窗口")) << line;
        }
    }
}

// A host link that finds the window, then loses it (or the host does not answer) at the send.
class VanishingHost : public HostLink {
  public:
    explicit VanishingHost(bool stillPresentAfterSend) : stillPresent_(stillPresentAfterSend) {}
    bool HostPresent() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !sendFailed_ || stillPresent_;
    }
    bool Send(uint32_t, const void*, size_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sendFailed_ = true;
        return false;
    }

  private:
    const bool stillPresent_;
    std::mutex mutex_;
    bool sendFailed_ = false;  // guarded by mutex_
};

// An Error line only when the window is not found; a Warning when it is there but does not
// handle the heartbeat.
TEST_F(HeartbeatTest, ErrorLineOnlyWhenTheWindowIsNotFound) {
    for (bool stillPresent : {false, true}) {
        SCOPED_TRACE(stillPresent ? "host did not answer" : "window went before the send");
        VanishingHost host(stillPresent);
        const int missing = HostMissingLines();
        const int noAnswer = CountLines("Warning", "发送心跳,THIRD_AGENT_HEART窗口未处理消息");
        const int sends = HostSendLines();
        const int serverLines = ServerLines();
        StartHeartbeat(host);
        ASSERT_TRUE(test::WaitUntil([&] { return ServerLines() > serverLines; }));
        heartbeat_->Stop();
        heartbeat_.reset();
        // The first pass found the window; later passes depend on what the link says.
        EXPECT_GE(HostSendLines(), sends + 1);
        if (stillPresent) {
            EXPECT_EQ(HostMissingLines(), missing);
            EXPECT_GE(CountLines("Warning", "发送心跳,THIRD_AGENT_HEART窗口未处理消息"),
                      noAnswer + 1);
        } else {
            EXPECT_EQ(CountLines("Warning", "发送心跳,THIRD_AGENT_HEART窗口未处理消息"), noAnswer);
            const auto lines = LogLines();
            size_t i = 0;
            while (i < lines.size() && !Is(lines[i], "Debug", "向THIRD_AGENT_HEART窗口发送心跳")) {
                ++i;
            }
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(Is(lines[i + 1], "Error", "发送心跳,未找到THIRD_AGENT_HEART窗口"));
        }
    }
}

// Shutdown while the thread waits ends it at once, even with the real two-minute wait.
TEST_F(HeartbeatTest, StopWhileWaitingReturns) {
    timing::SetScale(1);
    StartHost();
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return ServerLines() >= 1; }));
    auto stopped = std::async(std::launch::async, [&] { heartbeat_->Stop(); });
    ASSERT_TRUE(test::WaitUntil(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    EXPECT_FALSE(heartbeat_->Running());
    EXPECT_EQ(hostCount_.load(), 1);
}

// Shutdown during a slow host's handling, or during the server exchange, ends the thread after
// the pass in progress.
TEST_F(HeartbeatTest, StopDuringAPassFinishesThePass) {
    std::atomic<bool> stopReturned{false};
    std::thread stopper;
    StartHost([&] {
        if (stopper.joinable()) return;
        stopper = std::thread([&] {
            heartbeat_->Stop();
            stopReturned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow host
        EXPECT_FALSE(stopReturned.load());
    });
    CentralServer::Reply reply;
    reply.body = "<Response><IsNormal>0</IsNormal></Response>";
    reply.delayMs = 300;  // a slow server
    server_.SetReply(reply);
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return stopReturned.load(); }, 20000));
    stopper.join();
    // The pass went on to its server heartbeat and applied the answer.
    EXPECT_EQ(hostCount_.load(), 1);
    EXPECT_EQ(server_.PostCount(), 1u);
    EXPECT_EQ(isNormal_.load(), 0);
    EXPECT_EQ(ServerLines(), 1);
}

// A server that answers the headers and then holds the body back does not hold up shutdown:
// the exchange ends a few seconds after the stop signal.
TEST_F(HeartbeatTest, StopDuringAHungServerExchangeEndsWithinSeconds) {
    test::RawHttpServer hung([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<Re");
        for (int i = 0; i < 600; ++i) {  // until the agent closes the connection
            if (peer.PeerClosed(100)) return;
        }
    });
    WriteIni(hung.Url("/app"), "4711");
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return hung.Requests().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    heartbeat_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(isNormal_.load(), 0);  // no answer
}

TEST_F(HeartbeatTest, StopBeforeStartAndAfterStop) {
    Heartbeat never(host_.AgentLink(), settings_, ini_, "/opt/kestrel/Kestrel", isNormal_, *log_,
                    {});
    never.Stop();  // never started: returns at once
    EXPECT_FALSE(never.Start());

    // No host window here: the test host serves on this thread, which Join blocks.
    StartHeartbeat();
    heartbeat_->SignalStop();
    heartbeat_->Join();
    heartbeat_->Join();
    EXPECT_FALSE(heartbeat_->Start());
}

// A CheckDevice that throws loses that host heartbeat only: the server heartbeat of the pass
// goes out and the next pass tries again.
TEST_F(HeartbeatTest, FailingDeviceCheckKeepsTheRhythm) {
    device_.throwOnCheck = true;
    StartHost();
    StartHeartbeat();
    ASSERT_TRUE(test::WaitUntil([&] { return device_.checks.load() >= 3; }));
    heartbeat_->Stop();
    EXPECT_GE(server_.PostCount(), 1u);
    EXPECT_EQ(hostCount_.load(), 0);
    EXPECT_GE(CountLines("Error", "心跳处理异常,原因:recorder library missing"), 3);
}

}  // namespace
}  // namespace kestrel
