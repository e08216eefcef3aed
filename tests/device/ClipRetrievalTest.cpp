// Clip retrieval of families 1 to 3 against a recorder-sim on loopback: the span that reaches the
// recorder, the end of each kind of transfer, failures that must not read as finished clips, the
// stall bound, login sharing and shutdown with clips parked. Family 3 notifications travel
// through the window-message registry and the agent's window thread of the build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/device/ClipRetrieval.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceNotificationWindow.h"
#include "agent/device/vendor/nvs/Nvs.h"
#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "sdk/dhnet/dhnetsdk.h"
#include "tests/device/RecorderFixture.h"
#include "tests/device/TestWindowThread.h"
#include "tests/support/LocalTime.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 10000;  // above the libraries' 3 s network time-outs

constexpr int kChannelNo = 2;  // families 2 and 3 pass 1, which their libraries send as 2

struct Reported {
    AgentTask task;
    int success = 0;
};

// The span of a clip file's header (see tools/recorder-sim/ClipBuilder.h).
struct ClipHeader {
    bool valid = false;
    int channel = 0;
    int start[6] = {};
    int end[6] = {};
};

ClipHeader ReadClipHeader(const std::string& path) {
    const std::string bytes = TempDir::Read(path);
    ClipHeader header;
    if (bytes.size() < 44 || bytes.compare(0, 4, "KCLP") != 0) return header;
    auto u16 = [&](size_t at) {
        return static_cast<int>(static_cast<uint8_t>(bytes[at]) |
                                static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    header.valid = true;
    header.channel = u16(6);
    for (int i = 0; i < 6; ++i) {
        header.start[i] = u16(8 + 2 * i);
        header.end[i] = u16(20 + 2 * i);
    }
    return header;
}

class ClipTest : public ::testing::Test {
  protected:
    ClipTest() : log_(logDir_.path()) {}

    ~ClipTest() override {
        window_.reset();
        if (device_) device_->CleanupLibraries();  // no library callback after this
        clip_.reset();
        device_.reset();
        windowThread_.reset();
    }

    // The agent's device objects, pointed at a recorder of family (DeviceType type).
    Recorder& Start(recorder::SimulatorOptions options, int type = 0,
                    ClipRetrieval::Options clipOptions = Quick()) {
        const int deviceType = type != 0 ? type : options.family;
        recorders_.push_back(std::make_unique<Recorder>(std::move(options)));
        PointSettingsAt(settings_, deviceType, recorders_.back()->port());
        settings_.Update([](DeviceSettings& s) { s.ChannelNo = kChannelNo; });

        windowThread_ = std::make_unique<TestWindowThread>();
        device_ = std::make_unique<DeviceAccess>(settings_);
        clip_ = std::make_unique<ClipRetrieval>(
            settings_, *device_, *windowThread_,
            [this](const AgentTask& task, int success) {
                std::lock_guard<std::mutex> hold(reportsLock_);
                reports_.push_back({task, success});
            },
            std::move(clipOptions), log_);
        windowThread_->SetTimerHandler([this](uint32_t id) { clip_->OnClipTimer(id); });
        DeviceNotificationHandlers handlers;
        handlers.logonForDownload = [this](int32_t logonId, uint32_t key) {
            clip_->OnLogonForDownload(logonId, key);
        };
        handlers.transferEnded = [this](uint16_t code, int32_t transferId) {
            clip_->OnTransferEnded(code, transferId);
        };
        device_->SetNotificationHandlers(std::move(handlers));
        window_ = std::make_unique<DeviceNotificationWindow>(
            *windowThread_, [this](uint16_t code, uint16_t status, intptr_t param) {
                device_->OnDeviceNotification(code, status, param);
            });
        device_->InitLibraries(window_->WindowId());
        return *recorders_.back();
    }

    // Polls fast; never gives a clip up unless a test asks for it.
    static ClipRetrieval::Options Quick() {
        ClipRetrieval::Options options;
        options.pollPeriod = 20ms;
        options.stallBound = 60s;
        return options;
    }

    AgentTask Task(int id, const std::string& name, int seconds = 2) {
        AgentTask task;
        task.certType = id;
        CopyField(task.cardNo, "CARD" + std::to_string(id));
        CopyField(task.filePath, files_.File(name));
        task.startTime = static_cast<uint32_t>(LocalTime(2024, 5, 6, 10, 20, 30));
        task.endTime = task.startTime + seconds;
        return task;
    }

    std::vector<Reported> Reports() const {
        std::lock_guard<std::mutex> hold(reportsLock_);
        return reports_;
    }
    size_t ReportCount() const { return Reports().size(); }

    // Waits until nothing is parked or watched and no login is in use.
    bool AllReleased(int ms = kWaitMs) {
        return PumpUntil(
            [&] {
                return device_->pending().Size() == 0 && clip_->Watched() == 0 &&
                       device_->session().Users() == 0 && device_->session().Handle() == -1;
            },
            ms);
    }
    // Keeps the window thread running for a while (timer ticks, notifications).
    static void Pump(int ms) {
        PumpUntil([] { return false; }, ms);
    }
    std::string LogText() const { return TempDir::Read(log_.CurrentPath()); }

    TempDir files_;
    TempDir logDir_;
    DailyLog log_;
    SettingsStore settings_;
    std::vector<std::unique_ptr<Recorder>> recorders_;  // outlive the libraries' clean-up
    std::unique_ptr<TestWindowThread> windowThread_;
    std::unique_ptr<DeviceAccess> device_;
    std::unique_ptr<ClipRetrieval> clip_;
    std::unique_ptr<DeviceNotificationWindow> window_;
    mutable std::mutex reportsLock_;
    std::vector<Reported> reports_;  // guarded by reportsLock_
};

// Every transfer logs in on a connection of its own; these count the shared login only, which
// is the first login the recorder sees in these tests.
int SessionLogins(const Recorder& recorder) {
    return recorder.Logins() - recorder.log().CountLines("download channel", " bytes");
}
int SessionLogouts(const Recorder& recorder) {
    const std::string text = recorder.log().Text();
    const size_t login = text.find("login user ");
    if (login == std::string::npos) return 0;
    const size_t from = text.find(" from ", login);
    const size_t end = text.find(": ok", from);
    if (from == std::string::npos || end == std::string::npos) return 0;
    return recorder.log().CountLines("logout " + text.substr(from + 6, end - from - 6));
}

recorder::SimulatorOptions Slow(int family, int64_t bytesPerSecond) {
    recorder::SimulatorOptions options = DeviceRecorderOptions(family);
    options.rateBytesPerSecond = bytesPerSecond;
    return options;
}

class RecordingFamily : public ClipTest, public ::testing::WithParamInterface<int> {};

TEST_P(RecordingFamily, FinishedClipHasTheRequestedSpanIsReportedOnceAndReleasesTheLogin) {
    const int family = GetParam();
    Recorder& recorder = Start(DeviceRecorderOptions(family));
    const AgentTask task = Task(41, "clip.mp4");

    clip_->RetrieveClip(task);
    ASSERT_TRUE(PumpUntil([&] { return ReportCount() == 1; }, kWaitMs)) << recorder.log().Text();
    ASSERT_TRUE(AllReleased());
    Pump(150);  // a second end event or timer tick would show up here

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 1);
    EXPECT_EQ(reports[0].task.certType, 41);
    EXPECT_STREQ(reports[0].task.cardNo, "CARD41");
    EXPECT_STREQ(reports[0].task.filePath, task.filePath);
    EXPECT_EQ(reports[0].task.startTime, task.startTime);
    EXPECT_EQ(reports[0].task.endTime, task.endTime);

    // The file is the recorder's clip of exactly that span of the configured channel.
    const ClipHeader header = ReadClipHeader(task.filePath);
    ASSERT_TRUE(header.valid);
    EXPECT_EQ(header.channel, kChannelNo);
    const int start[6] = {2024, 5, 6, 10, 20, 30};
    const int end[6] = {2024, 5, 6, 10, 20, 32};
    EXPECT_EQ(std::memcmp(header.start, start, sizeof start), 0);
    EXPECT_EQ(std::memcmp(header.end, end, sizeof end), 0);
    EXPECT_EQ(recorder.log().CountLines("download channel 2 2024-05-06 10:20:30 to "
                                        "2024-05-06 10:20:32: complete"),
              1);

    EXPECT_EQ(SessionLogins(recorder), 1);
    EXPECT_TRUE(PumpUntil([&] { return SessionLogouts(recorder) == 1; }, kWaitMs))
        << recorder.log().Text();
    EXPECT_FALSE(clip_->TimerRunning(2));
}

// The libraries do not report a broken transfer as ended: family 1 fails its progress queries,
// the others fall silent. The clip is given up by the bounds, unreported, and its partial file
// is removed.
TEST_P(RecordingFamily, RecorderGoneMidTransferIsGivenUpUnreportedWithoutAPartialFile) {
    const int family = GetParam();
    recorder::SimulatorOptions options = Slow(family, 2000);
    options.dropAfterBytes = 300;
    ClipRetrieval::Options clipOptions = Quick();
    clipOptions.stallBound = 500ms;
    Recorder& recorder = Start(options, 0, clipOptions);

    clip_->RetrieveClip(Task(7, "dropped.mp4"));
    EXPECT_TRUE(
        PumpUntil([&] { return recorder.log().CountLines("recorder gone") == 1; }, kWaitMs));
    EXPECT_TRUE(AllReleased()) << "users " << device_->session().Users();
    Pump(200);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_FALSE(TempDir::Exists(files_.File("dropped.mp4")));
    const std::string log = LogText();
    EXPECT_NE(log.find("[Warning] " + Ansi("视频下载")), std::string::npos) << log;
    EXPECT_NE(log.find(Ansi("标识:7")), std::string::npos) << log;
}

TEST_P(RecordingFamily, StalledClipIsGivenUpWithOneWarningAndReleasesTheLogin) {
    const int family = GetParam();
    // The recorder stops sending after a few bytes: neither the library's progress nor the file
    // grows any more.
    ClipRetrieval::Options options = Quick();
    options.stallBound = 400ms;
    recorder::SimulatorOptions recorderOptions = Slow(family, 2000);
    recorderOptions.stallAfterBytes = 200;
    Recorder& recorder = Start(recorderOptions, 0, options);

    const auto begin = std::chrono::steady_clock::now();
    clip_->RetrieveClip(Task(9, "stalled.mp4"));
    ASSERT_TRUE(PumpUntil([&] { return device_->pending().Size() == 1; }, kWaitMs));
    ASSERT_TRUE(AllReleased());
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 400ms);
    Pump(200);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_FALSE(TempDir::Exists(files_.File("stalled.mp4")));
    EXPECT_TRUE(PumpUntil([&] { return SessionLogouts(recorder) == 1; }, kWaitMs));
    const std::string log = LogText();
    EXPECT_NE(log.find("[Warning] " + Ansi("视频下载")), std::string::npos) << log;
    EXPECT_NE(log.find(Ansi("标识:9,卡号:CARD9,文件路径") + files_.File("stalled.mp4")),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Warning", log.find("Warning") + 1), std::string::npos);  // one line
}

TEST_P(RecordingFamily, ShutdownWithClipsParkedReleasesEveryUseAndLogsOutOnce) {
    const int family = GetParam();
    Recorder& recorder = Start(Slow(family, 100));
    clip_->RetrieveClip(Task(1, "a.mp4"));
    if (family == 3) {
        // The second request uses the logon at once, so it must have finished.
        ASSERT_TRUE(PumpUntil([&] { return !device_->DeviceSerial().empty(); }, kWaitMs));
        Pump(50);
    }
    clip_->RetrieveClip(Task(2, "b.mp4"));
    ASSERT_TRUE(
        PumpUntil([&] { return device_->pending().Size() == 2 && device_->session().Users() == 2; },
                  kWaitMs));
    Pump(100);

    window_.reset();
    device_->ReleaseAllPending();
    EXPECT_EQ(device_->session().Users(), 0);
    EXPECT_EQ(device_->session().Handle(), -1);
    Pump(200);  // the timers find nothing left and stop
    EXPECT_EQ(clip_->Watched(), 0u);
    EXPECT_FALSE(clip_->TimerRunning(2));
    EXPECT_FALSE(clip_->TimerRunning(3));
    device_->CleanupLibraries();
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_EQ(SessionLogins(recorder), 1);
    EXPECT_TRUE(PumpUntil([&] { return SessionLogouts(recorder) == 1; }, kWaitMs));
}

TEST_P(RecordingFamily, TransfersThatEndAtOnceAreNeverLost) {
    // An unthrottled small clip can end before the download call returns; the end report waits
    // for the record to be parked.
    const int family = GetParam();
    Start(Slow(family, 0));
    constexpr int kClips = 8;
    for (int i = 0; i < kClips; ++i) {
        clip_->RetrieveClip(Task(100 + i, "fast" + std::to_string(i) + ".mp4", 1));
        ASSERT_TRUE(PumpUntil([&] { return ReportCount() == static_cast<size_t>(i + 1); }, kWaitMs))
            << "clip " << i;
        ASSERT_TRUE(AllReleased());
    }
    for (const Reported& r : Reports()) EXPECT_EQ(r.success, 1);
}

// A clip larger than its span can explain is given up before it fills the disk; family 2 is
// refused at the first progress call, which announces the size.
TEST_P(RecordingFamily, ClipLargerThanItsSpanCanExplainIsGivenUpWithoutAFile) {
    const int family = GetParam();
    ClipRetrieval::Options options = Quick();
    options.minSizeBound = 600;  // the recorder's 2 s clip is several KB
    options.maxBytesPerSecond = 0;
    Start(Slow(family, 4000), 0, options);

    clip_->RetrieveClip(Task(12, "large.mp4"));
    ASSERT_TRUE(AllReleased());
    Pump(200);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_FALSE(TempDir::Exists(files_.File("large.mp4")));
    EXPECT_NE(LogText().find(Ansi("超过时段可能的大小600字节")), std::string::npos) << LogText();
}

// A long span that arrives more slowly than real time, but keeps arriving, is not cut off.
TEST_P(RecordingFamily, SlowerThanRealTimeButGrowingIsNotCutOff) {
    const int family = GetParam();
    ClipRetrieval::Options options = Quick();
    options.stallBound = 1500ms;
    // About 3.6 s for the 1 s span's clip: longer than the bound plus the span.
    Recorder& recorder = Start(Slow(family, 1000), 0, options);

    clip_->RetrieveClip(Task(13, "slow.mp4", 1));
    ASSERT_TRUE(PumpUntil([&] { return ReportCount() == 1; }, kWaitMs)) << recorder.log().Text();
    EXPECT_TRUE(AllReleased());
    EXPECT_TRUE(ReadClipHeader(files_.File("slow.mp4")).valid);
    EXPECT_EQ(LogText().find("Warning"), std::string::npos) << LogText();
}

// A transfer that keeps trickling but could never finish in time is given up once its rate can
// be judged, not when it would have ended. Families 1 and 2 tell how far they are.
TEST_P(RecordingFamily, TransferTooSlowToEverFinishIsGivenUp) {
    const int family = GetParam();
    if (family == 3) GTEST_SKIP() << "the library does not tell how far a transfer is";
    ClipRetrieval::Options options = Quick();
    options.stallBound = 1000ms;
    Start(Slow(family, 100), 0, options);  // about 36 s for a 1 s span: over 8 times its span

    const auto begin = std::chrono::steady_clock::now();
    clip_->RetrieveClip(Task(15, "trickle.mp4", 1));
    ASSERT_TRUE(AllReleased());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_FALSE(TempDir::Exists(files_.File("trickle.mp4")));
    EXPECT_NE(LogText().find(Ansi("过慢")), std::string::npos) << LogText();
}

// Destinations the library must not write: a symbolic link in a shared folder (it would write the
// link's target) or a FIFO (it would hold the library's thread); a folder on Windows. Nothing is
// started.
TEST_P(RecordingFamily, DestinationThatIsNotARegularFileIsRefusedBeforeAnyTransfer) {
    const int family = GetParam();
    Recorder& recorder = Start(DeviceRecorderOptions(family));
    const std::string victim = files_.File("victim.txt");
    TempDir::Write(victim, "keep");
    const std::vector<std::string> destinations = NonRegularDestinations(files_, victim);
    ASSERT_FALSE(destinations.empty());

    for (const std::string& destination : destinations) {
        AgentTask task = Task(14, "");
        CopyField(task.filePath, destination);
        clip_->RetrieveClip(task);
        EXPECT_EQ(device_->pending().Size(), 0u) << destination;
    }
    Pump(200);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_EQ(recorder.LoginRequests(), 0);
    EXPECT_EQ(TempDir::Read(victim), "keep");
    EXPECT_NE(LogText().find(Ansi("视频文件路径不是普通文件")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, RecordingFamily, ::testing::Values(1, 2, 3));

// ---- Family 1: what the poll sees ----

struct PollCase {
    const char* name;
    std::vector<std::optional<uint32_t>> script;  // answers of the progress query, then repeat last
    size_t ticks;                                 // queries until the clip ends
    bool reported;
};

class PolledProgress : public ClipTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PolledProgress, EndsAtTheFirstTickThatSeesTheEnd) {
    const PollCase& c = GetParam();
    std::mutex m;
    std::vector<std::optional<uint32_t>> seen;
    ClipRetrieval::Options options = Quick();
    options.queryProgress = [&](int32_t) {
        std::lock_guard<std::mutex> hold(m);
        const std::optional<uint32_t> answer =
            seen.size() < c.script.size() ? c.script[seen.size()] : c.script.back();
        seen.push_back(answer);
        return answer;
    };
    // Slow enough that the real transfer is still running when the script ends it.
    Start(Slow(1, 200), 0, options);

    clip_->RetrieveClip(Task(5, "polled.mp4"));
    ASSERT_TRUE(AllReleased());
    Pump(200);  // ticks after the end would query again

    std::lock_guard<std::mutex> hold(m);
    EXPECT_EQ(seen.size(), c.ticks) << "the timer must stop at the ending tick";
    EXPECT_EQ(ReportCount(), c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, PolledProgress,
    ::testing::Values(PollCase{"JumpFrom90To100", {0u, 90u, 90u, 100u}, 4, true},
                      PollCase{"AboveHundredCountsAsFinished", {40u, 250u}, 2, true},
                      PollCase{
                          "OneFailedQueryIsNotTheEnd", {10u, std::nullopt, 60u, 100u}, 4, true},
                      PollCase{"FailuresBetweenAnswersDoNotAddUp",
                               {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50u,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100u},
                               10,
                               true},
                      PollCase{"FailedQueriesInARowEndWithoutReport",
                               {10u, 60u, std::nullopt},
                               2 + ClipRetrieval::kFailedQueriesToGiveUp,
                               false}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

// ---- Family 2: the progress callback ----

TEST_F(ClipTest, ProgressCallbackComparesUnsigned) {
    struct Case {
        const char* name;
        uint32_t total;
        uint32_t downloaded;
        bool ends;
        bool reported;
    };
    const Case cases[] = {
        {"below the total", 1000, 999, false, false},
        {"equal to the total", 1000, 1000, true, true},
        {"high bit set: beyond the total unsigned", 1000, 0x80000000u, true, true},
        {"all 32 bits set: the end", 1000, DHNET_DOWNLOAD_END, true, true},
        {"all 32 bits set with the largest total", 0xFFFFFFFFu, DHNET_DOWNLOAD_END, true, true},
    };
    Recorder& recorder = Start(DeviceRecorderOptions(2));
    constexpr int32_t kTransfer = 424242;  // not a handle of the library: stopping it is harmless
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        ASSERT_TRUE(device_->AcquireSession());
        auto record = std::make_unique<PendingRequest>();
        record->task = Task(3, "cb.mp4");
        record->handle = kTransfer;
        record->kind = PendingKind::CallbackDownload;
        device_->pending().Add(std::move(record));

        clip_->OnClipProgress(kTransfer + 1, c.total, c.total);
        EXPECT_EQ(device_->pending().Size(), 1u) << "another transfer's end changes nothing";
        clip_->OnClipProgress(kTransfer, c.total, c.downloaded);
        EXPECT_EQ(device_->pending().Size(), c.ends ? 0u : 1u);
        EXPECT_EQ(ReportCount(), c.reported ? 1u : 0u);
        // A second end event finds nothing: no second report, no second release.
        clip_->OnClipProgress(kTransfer, c.total, c.total);
        EXPECT_EQ(ReportCount(), 1u);
        EXPECT_EQ(device_->pending().Size(), 0u);
        EXPECT_EQ(device_->session().Users(), 0);
    }
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 5; }, kWaitMs));
}

class SharedLogin : public ClipTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedLogin, SnapshotDuringADownloadSharesTheLoginAndTheLaterEndLogsOut) {
    const bool snapshotEndsFirst = GetParam();
    // 1 KiB/s: the clip takes a few seconds.
    Recorder& recorder = Start(Slow(2, 1024));
    clip_->RetrieveClip(Task(11, "shared.mp4"));
    ASSERT_EQ(device_->pending().Size(), 1u);
    // The transfer logs in on a connection of its own, in the background; once it has asked for
    // the clip, its login is told apart from the session's.
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.log().CountLines("download channel", " bytes") == 1; }, kWaitMs));

    // What a card swipe's capture does first.
    const std::optional<SessionUse> snapshot = device_->AcquireSession();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->users, 2);
    EXPECT_EQ(SessionLogins(recorder), 1) << "one login for both";

    if (snapshotEndsFirst) {
        device_->ReleaseSession(LogoutKind::kAfterCapture);
        Pump(200);
        EXPECT_EQ(SessionLogouts(recorder), 0);
        ASSERT_TRUE(PumpUntil([&] { return ReportCount() == 1; }, kWaitMs));
    } else {
        ASSERT_TRUE(PumpUntil([&] { return ReportCount() == 1; }, kWaitMs));
        Pump(200);
        EXPECT_EQ(SessionLogouts(recorder), 0) << "the snapshot still uses the login";
        device_->ReleaseSession(LogoutKind::kAfterCapture);
    }
    EXPECT_TRUE(AllReleased());
    EXPECT_TRUE(PumpUntil([&] { return SessionLogouts(recorder) == 1; }, kWaitMs));
    EXPECT_EQ(Reports()[0].success, 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedLogin, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SnapshotEndsFirst" : "ClipEndsFirst");
                         });

// ---- Family 3: notifications ----

TEST_F(ClipTest, EndNotificationsForUnknownOrRepeatedTransfersChangeNothing) {
    // The logon answers late, so the first request waits for it under the logon id.
    recorder::SimulatorOptions options = Slow(3, 4000);  // about 2 s
    options.logonDelayMs = 1500;
    Recorder& recorder = Start(options);
    clip_->RetrieveClip(Task(21, "late.mp4"));
    ASSERT_EQ(device_->pending().Size(), 1u);
    const int32_t logonId = device_->session().Handle();

    // An end event naming a number that only a logon carries is not this clip's end.
    clip_->OnTransferEnded(Nvs::kDownloadDone, logonId);
    clip_->OnTransferEnded(Nvs::kDownloadDone, 987654);
    EXPECT_EQ(device_->pending().Size(), 1u);
    EXPECT_EQ(device_->session().Users(), 1);

    // Once the transfer runs, an unknown id still changes nothing.
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.log().CountLines("download channel", " bytes") == 1; }, kWaitMs));
    ASSERT_EQ(device_->pending().Size(), 1u);
    const int32_t transferId = device_->pending().Find(2)->record.handle;
    clip_->OnTransferEnded(Nvs::kDownloadEnded, 987654);
    EXPECT_EQ(device_->pending().Size(), 1u);
    EXPECT_EQ(ReportCount(), 0u);

    ASSERT_TRUE(PumpUntil([&] { return ReportCount() == 1; }, kWaitMs));
    ASSERT_TRUE(AllReleased());
    // A repeated end event for the finished transfer finds nothing to end or release.
    clip_->OnTransferEnded(Nvs::kDownloadDone, transferId);
    clip_->OnTransferEnded(Nvs::kDownloadEnded, transferId);
    EXPECT_EQ(ReportCount(), 1u);
    EXPECT_EQ(device_->session().Users(), 0);
}

// Codes 19 and 29 both end a time-span transfer, and both are reported.
class EndCode : public ClipTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(EndCode, ReportsTheClip) {
    recorder::SimulatorOptions options = Slow(3, 2000);
    options.stallAfterBytes = 100;  // the library's own end never comes
    Start(options);
    clip_->RetrieveClip(Task(22, "ended.mp4"));
    // Parked under key 2, waiting for its logon, then for its transfer.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto parked = device_->pending().Find(2);
            return parked && !parked->record.waitsForLogon;
        },
        kWaitMs));
    const int32_t transferId = device_->pending().Find(2)->record.handle;

    device_->OnDeviceNotification(GetParam(), 0, transferId);
    EXPECT_EQ(ReportCount(), 1u);
    EXPECT_TRUE(AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Codes, EndCode,
                         ::testing::Values(Nvs::kDownloadDone, Nvs::kDownloadEnded));

TEST_F(ClipTest, LogonThatNeverCompletesIsBoundedToo) {
    recorder::SimulatorOptions options = DeviceRecorderOptions(3);
    options.logonDelayMs = 2500;
    ClipRetrieval::Options clipOptions = Quick();
    clipOptions.stallBound = 300ms;
    Start(options, 0, clipOptions);
    clip_->RetrieveClip(Task(31, "nologon.mp4"));
    ASSERT_EQ(device_->pending().Size(), 1u);
    ASSERT_TRUE(AllReleased(2000));
    EXPECT_NE(LogText().find(Ansi("标识:31")), std::string::npos);
    // The logon's late notification finds no request and no crash follows.
    Pump(3500);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_EQ(device_->session().Users(), 0);
}

// ---- Family 4 and bad types ----

TEST_F(ClipTest, FamilyFourAndUnknownTypesDoNothing) {
    Recorder& recorder = Start(DeviceRecorderOptions(4));
    clip_->RetrieveClip(Task(4, "none.mp4"));
    settings_.Update([](DeviceSettings& s) { s.DeviceType = 9; });
    clip_->RetrieveClip(Task(5, "none.mp4"));
    Pump(200);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_EQ(device_->pending().Size(), 0u);
    EXPECT_EQ(recorder.LoginRequests(), 0);
    EXPECT_FALSE(TempDir::Exists(files_.File("none.mp4")));
}

}  // namespace
}  // namespace kestrel::test
