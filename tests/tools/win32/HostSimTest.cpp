// host-sim.exe, the stand-in host program of the Windows build, against a stand-in agent window
// "QV_AGENT_SNAP" of this process: what each command sends, byte for byte, and how it waits for
// and prints what the agent sends back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/DesktopWindowThread.h"
#include "platform/win32/Win32Window.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/WindowsProgram.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Zeroed;

// A swipe given with --codepage GBK must carry these 4 bytes in its name field.
const std::string kGbkName = "\xD5\xC5\xC8\xFD";  // 张三 in GBK

// What a finished host-sim run left behind; when the run did not end in time, this stays -1 with
// empty texts.
struct Outcome {
    int exitCode = -1;
    std::string out;  // standard output, line ends as "\n"
    std::string err;
};

// host-sim.exe of the program folder with args, started now.
std::unique_ptr<test::WindowsProgram> StartHostSim(const std::vector<std::string>& args) {
    auto program =
        std::make_unique<test::WindowsProgram>(test::ProgramDir() + "host-sim.exe", args);
    // A failed start is recorded, but the object is still returned; its Ended() is then true, so
    // Finish returns at once with exit code -1.
    EXPECT_TRUE(program->started()) << "cannot start host-sim.exe: error " << GetLastError();
    return program;
}

// Serves this thread's windows (the agent's) until the program has ended.
Outcome Finish(const test::WindowsProgram& program) {
    Outcome outcome;
    // The agent window lives on this thread, so its handler runs only while this loop dispatches
    // messages; waiting without pumping would leave host-sim's requests unhandled.
    if (!Win32Window::PumpUntil([&] { return program.Ended(); }, 60000)) {
        ADD_FAILURE() << "host-sim.exe did not end";
        return outcome;
    }
    // The files are read only after the process has ended, so they hold everything it wrote.
    return {program.ExitCode(), program.Out(), program.Err()};
}

Outcome RunHostSim(const std::vector<std::string>& args) {
    // The temporary program object dies after Finish, and it terminates host-sim only if host-sim
    // has not ended.
    return Finish(*StartHostSim(args));
}

// A request as the agent window got it: its code and a copy of its block.
struct Received {
    uint32_t code;
    std::string data;
};

// How the stand-in agent answers a request with its result.
enum class Answer {
    // Records the request but sends nothing back, for tests that check only the sent bytes or a
    // timeout.
    kNever,
    kAfter,   // once its handler has returned, as the agent's worker does
    kDuring,  // from inside its handler, before the host's send has returned
};

class HostSimTest : public ::testing::Test {
  protected:
    void OpenAgentWindow() {
        std::string error;
        // host-sim finds the agent by this class name; the test without an agent window runs its
        // first case before this call.
        window_ = Win32Window::Create(L"QV_AGENT_SNAP", &error);
        ASSERT_NE(window_, nullptr) << error;
        thread_ = std::make_unique<DesktopWindowThread>(*window_);
        receiver_ = std::make_unique<CopyDataReceiver>(
            *window_, [this](uint32_t code, const void* data, size_t size) {
                received_.push_back(
                    {code, size != 0 ? std::string(static_cast<const char*>(data), size) : ""});
                // Respond reads received_.back(), so the request is recorded before any answer
                // goes out.
                Respond(code, received_.back().data);
                return 7;
            });
    }
    void TearDown() override {
        // Teardown runs in reverse order of creation: the receiver and the thread refer to the
        // window, so the window goes last.
        receiver_.reset();
        thread_.reset();
        window_.reset();
    }

    // The result the agent sends for a request: its fields, taken, at the given paths.
    void Respond(uint32_t code, const std::string& data) {
        std::string result;
        uint32_t resultCode = 0;
        // Only blocks of exactly the record's size are answered; any other code or size, such as
        // the empty-block case, gets no result.
        if (code == kCardSwipe && data.size() == sizeof(CardSwipeRecord)) {
            CardSwipeRecord swipe;
            std::memcpy(&swipe, data.data(), sizeof swipe);
            // The capture result copies the swipe's fields and sets result, one1 and one2 to 1;
            // every other byte stays zero.
            auto r = Zeroed<CaptureResultRecord>();
            r.result = 1;
            std::memcpy(r.cardNo, swipe.cardNo, sizeof r.cardNo);
            std::memcpy(r.customerName, swipe.customerName, sizeof r.customerName);
            r.certType = swipe.certType;
            std::memcpy(r.certNo, swipe.certNo, sizeof r.certNo);
            r.swipeTime = swipe.swipeTime;
            r.one1 = r.one2 = 1;
            std::memcpy(r.filePath, swipe.filePath, sizeof r.filePath);
            result = Bytes(r);
            resultCode = kCaptureResult;
        } else if (code == kVideoRequest && data.size() == sizeof(VideoRecord)) {
            // A video request is answered with its own block under the result code.
            result = data;
            resultCode = kVideoResult;
        } else {
            return;
        }
        // kDuring sends from inside the handler, before host-sim's send has returned. kAfter posts
        // the send to the window thread, so it runs after the handler has returned.
        if (answer_ == Answer::kDuring) {
            EXPECT_TRUE(toHost_.Send(resultCode, result.data(), result.size()));
        } else if (answer_ == Answer::kAfter) {
            // result is captured by value because the posted call runs after this function's
            // locals are gone.
            thread_->Post([this, resultCode, result] {
                EXPECT_TRUE(toHost_.Send(resultCode, result.data(), result.size()));
            });
        }
    }

    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<DesktopWindowThread> thread_;
    std::unique_ptr<CopyDataReceiver> receiver_;
    CopyDataHostLink toHost_;  // THIRD_AGENT_HEART
    Answer answer_ = Answer::kAfter;
    std::vector<Received> received_;
};

// The block the kSwipe arguments must produce: each text in its zeroed field, the name as GBK
// bytes.
CardSwipeRecord ExpectedSwipe() {
    auto r = Zeroed<CardSwipeRecord>();
    CopyField(r.cardNo, std::string("6222000011112222"));
    CopyField(r.customerName, kGbkName);
    r.certType = 1;
    CopyField(r.certNo, std::string("110101199003077777"));
    r.swipeTime = 1425637200;
    CopyField(r.filePath, std::string("C:\\captures\\6222.bmp"));
    return r;
}

// --codepage GBK makes host-sim put the UTF-8 name into the record in GBK, as ExpectedSwipe shows.
const std::vector<std::string> kSwipe = {"swipe",
                                         "--card",
                                         "6222000011112222",
                                         "--name",
                                         "张三",
                                         "--cert-type",
                                         "1",
                                         "--cert-no",
                                         "110101199003077777",
                                         "--time",
                                         "1425637200",
                                         "--path",
                                         "C:\\captures\\6222.bmp",
                                         "--codepage",
                                         "GBK"};

// args is taken by value, so the shared kSwipe stays unchanged.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The block the video case must send: only these fields are set, and every other byte is zero.
std::string VideoBlock() {
    auto r = Zeroed<VideoRecord>();
    r.requestId = 7;
    CopyField(r.cardNo, std::string("6222"));
    CopyField(r.filePath, std::string("C:\\clips\\7.mp4"));
    r.startTime = 1425600000;
    r.endTime = 1425603600;
    return Bytes(r);
}

struct SendCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Cases whose code is 0 must be refused with no request sent.
    uint32_t code;     // what the agent gets; 0: nothing
    std::string data;  // the block it gets
    const char* printed;
};

TEST_F(HostSimTest, EachCommandSendsItsRecordByteForByte) {
    OpenAgentWindow();
    // The agent answers nothing here, so no run waits for a result.
    answer_ = Answer::kNever;
    // The reply's only field is the 4-byte time that is printed as size=4.
    const HeartbeatReplyRecord reply{1425637200};
    // A known mode with bad arguments exits with 64, a missing mode with 2. send --code 2053
    // without a block is still delivered, and prints as an empty CardSwipe. Hex input is read in
    // either case but printed lowercase.
    const std::vector<SendCase> cases = {
        {"swipe", kSwipe, 0, kCardSwipe, Bytes(ExpectedSwipe()),
         "Sent reply=7 CardSwipe size=324 card=6222000011112222 name=张三 cert-type=1 "
         "cert-no=110101199003077777 time=1425637200 path=C:\\captures\\6222.bmp\n"},
        {"video",
         {"video", "--id", "7", "--card", "6222", "--start", "1425600000", "--end", "1425603600",
          "--path", "C:\\clips\\7.mp4"},
         0,
         kVideoRequest,
         VideoBlock(),
         "Sent reply=7 VideoRequest size=288 id=7 card=6222 start=1425600000 end=1425603600 "
         "path=C:\\clips\\7.mp4\n"},
        {"heartbeat reply",
         {"heartbeat-reply", "--time", "1425637200"},
         0,
         kHeartbeatReply,
         Bytes(reply),
         "Sent reply=7 HeartbeatReply size=4 time=1425637200\n"},
        {"any code and block",
         {"send", "--code", "2054", "--hex", "0102fF"},
         0,
         2054,
         std::string("\x01\x02\xff", 3),
         "Sent reply=7 Record code=2054 size=3 hex=0102ff\n"},
        {"an empty block",
         {"send", "--code", "2053"},
         0,
         kCardSwipe,
         "",
         "Sent reply=7 CardSwipe size=0 card= name= cert-type=0 cert-no= time=0 path=\n"},
        {"odd hex", {"send", "--code", "2053", "--hex", "010"}, 64, 0, "", ""},
        {"not hex", {"send", "--code", "2053", "--hex", "0g"}, 64, 0, "", ""},
        {"swipe without a card", {"swipe", "--name", "x"}, 64, 0, "", ""},
        {"a name longer than its field",
         {"swipe", "--card", "1", "--name", "一二三四五六七八九十", "--codepage", "GBK"},
         64,
         0,
         "",
         ""},
        {"video without its span", {"video", "--id", "1", "--start", "1"}, 64, 0, "", ""},
        {"a number that is none", {"swipe", "--card", "1", "--time", "soon"}, 64, 0, "", ""},
        {"an unknown mode", {"dance"}, 64, 0, "", ""},
        {"no mode", {"--card", "1"}, 2, 0, "", ""},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so every run's requests are counted from zero.
        received_.clear();
        const Outcome run = RunHostSim(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Refused cases must send nothing and must explain the refusal on standard error.
        if (c.code == 0) {
            EXPECT_TRUE(received_.empty());
            EXPECT_NE(run.err, "");
            continue;
        }
        // ASSERT ends the whole test here, because received_[0] below needs exactly one request.
        ASSERT_EQ(received_.size(), 1u);
        EXPECT_EQ(received_[0].code, c.code);
        EXPECT_EQ(received_[0].data, c.data);
        EXPECT_EQ(run.out, c.printed);
    }
}

TEST_F(HostSimTest, ASwipeWaitsForItsCaptureResultWhetherItComesBeforeOrAfterTheSendReturns) {
    OpenAgentWindow();
    const std::string printed =
        "CaptureResult size=336 result=1 card=6222000011112222 name=张三 cert-type=1 "
        "cert-no=110101199003077777 time=1425637200 one1=1 one2=1 path=C:\\captures\\6222.bmp\n";
    // Whichever side of host-sim's send return the result falls on, the run must print the capture
    // result and make exactly one request.
    for (const Answer answer : {Answer::kAfter, Answer::kDuring}) {
        SCOPED_TRACE(answer == Answer::kAfter ? "after" : "during");
        answer_ = answer;
        received_.clear();
        // --wait-result makes host-sim wait for the agent's answer and print it.
        const Outcome run = RunHostSim(With(kSwipe, {"--wait-result", "30"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(printed), std::string::npos) << run.out;
        EXPECT_EQ(received_.size(), 1u);
    }
}

TEST_F(HostSimTest, RepeatedSwipesEachWaitForTheirResultAndTheRoundTripsArePrinted) {
    OpenAgentWindow();
    const Outcome run = RunHostSim(With(kSwipe, {"--wait-result", "30", "--repeat", "3"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(received_.size(), 3u);
    size_t results = 0;
    // Counts the result lines. The leading "\n" means each one must follow an earlier line, and
    // ++at moves the search past each match.
    for (size_t at = 0;
         (at = run.out.find("\nCaptureResult size=336 result=1 ", at)) != std::string::npos; ++at) {
        ++results;
    }
    EXPECT_EQ(results, 3u) << run.out;
    // With --repeat, the run ends by printing a summary of its round trips.
    EXPECT_NE(run.out.find("RoundTrips count=3 total_ms="), std::string::npos) << run.out;
}

TEST_F(HostSimTest, AVideoRequestWaitsForItsVideoResult) {
    OpenAgentWindow();
    const Outcome run =
        RunHostSim({"video", "--id", "7", "--card", "6222", "--start", "1425600000", "--end",
                    "1425603600", "--path", "C:\\clips\\7.mp4", "--wait-result", "30"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("VideoResult size=288 id=7 card=6222 start=1425600000 end=1425603600 "
                           "path=C:\\clips\\7.mp4\n"),
              std::string::npos)
        << run.out;
}

TEST_F(HostSimTest, NoResultInTimeNoAgentAndATakenHostWindowEachHaveTheirExitCode) {
    {
        SCOPED_TRACE("no agent window");
        // No agent window exists yet, so host-sim exits with 2 and names the missing class.
        const Outcome run = RunHostSim(kSwipe);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("QV_AGENT_SNAP is missing"), std::string::npos) << run.err;
    }
    OpenAgentWindow();
    {
        SCOPED_TRACE("an agent that never answers");
        answer_ = Answer::kNever;
        // An agent that never answers and a 1 for --wait-result must end with exit code 1 and a
        // timeout message.
        const Outcome run = RunHostSim(With(kSwipe, {"--wait-result", "1"}));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("timed out"), std::string::npos) << run.err;
    }
    {
        SCOPED_TRACE("the host window held by another program");
        // Creating a window of the host's class first keeps host-sim from opening its own, and
        // host-sim then exits with 3.
        auto other = Win32Window::Create(L"THIRD_AGENT_HEART");
        ASSERT_NE(other, nullptr);
        received_.clear();
        const Outcome run = RunHostSim(With(kSwipe, {"--wait-result", "30"}));
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.err.find("cannot open the host window"), std::string::npos) << run.err;
        EXPECT_TRUE(received_.empty());  // nothing is sent without a window for the result
    }
}

TEST_F(HostSimTest, AListenerPrintsTheAgentsHeartbeatAndAnswersIt) {
    OpenAgentWindow();
    const auto listener =
        StartHostSim({"listen", "--reply-heartbeats", "--count", "1", "--timeout", "30"});
    // The listener's host window appears only once host-sim is running, so the agent side pumps
    // until toHost_ sees it before sending.
    ASSERT_TRUE(Win32Window::PumpUntil([this] { return toHost_.HostPresent(); }, 30000));
    auto beat = Zeroed<AgentHeartbeatRecord>();
    CopyField(beat.exePath, std::string("C:\\Kestrel\\Kestrel.exe"));
    CopyField(beat.deviceSerial, std::string("SN-0001"));
    beat.now = 1425637200;
    beat.one = 1;
    // With --reply-heartbeats, the listener prints this heartbeat and answers it with a heartbeat
    // reply to the agent window.
    ASSERT_TRUE(toHost_.Send(kAgentHeartbeat, &beat, sizeof beat));

    // --count 1 ends the listener after this single heartbeat.
    const Outcome run = Finish(*listener);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("AgentHeartbeat size=392 time=1425637200 one=1 serial=SN-0001 "
                           "exe=C:\\Kestrel\\Kestrel.exe\n"),
              std::string::npos)
        << run.out;
    // The reply went out after the heartbeat had been handled.
    ASSERT_TRUE(Win32Window::PumpUntil([this] { return !received_.empty(); }, 10000));
    // The reply must be a block of exactly a HeartbeatReplyRecord's size.
    EXPECT_EQ(received_[0].code, kHeartbeatReply);
    EXPECT_EQ(received_[0].data.size(), sizeof(HeartbeatReplyRecord));
}

TEST_F(HostSimTest, AListenerWithoutACountEndsWellAfterItsTimeAndOneWithACountDoesNot) {
    // Without --count, reaching the timeout is a normal end (0); with --count 1 and no heartbeat
    // sent, the timeout is a failure (1).
    EXPECT_EQ(RunHostSim({"listen", "--timeout", "1"}).exitCode, 0);
    EXPECT_EQ(RunHostSim({"listen", "--count", "1", "--timeout", "1"}).exitCode, 1);
}

}  // namespace
}  // namespace kestrel
