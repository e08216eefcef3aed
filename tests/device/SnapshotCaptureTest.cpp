// Snapshot capture of every family against recorder-sim on loopback. The test thread plays the
// window thread (family 3 notifications arrive through the real notification window and are
// served while the test pumps its events); captures run on it as the worker, or on a thread of
// their own where a worker and a window thread must overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/device/CaptureFiles.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceNotificationWindow.h"
#include "agent/device/SnapshotCapture.h"
#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "tests/device/RecorderFixture.h"
#include "tests/device/TestBitmap.h"
#include "tests/device/TestWindowThread.h"
#include "tests/support/TempDir.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// Default bound for WaitForReports and for the pumps that wait on family 3 notifications or on the
// session being released.
constexpr int kNotifyWaitMs = 8000;  // above the libraries' 3 s network time-outs
constexpr double kTimeScale = 20;    // 300 ms settle -> 15 ms, 1000 ms picture gap -> 50 ms

// Tries the working JPEG lock on a fresh thread and returns whether it was taken. Because the try
// happens on another thread, a hold by the calling thread also counts as not free. The lock taken
// inside the lambda is released as the lambda returns, and get blocks until then.
bool LockFreeSeenFromAnotherThread(CaptureFiles& files) {
    return std::async(std::launch::async,
                      [&files] { return files.TryWorkingJpegLock().owns_lock(); })
        .get();
}

// Checks only the length and the JPEG start-of-image marker FF D8, not that the rest decodes.
bool IsJpeg(const std::string& bytes) {
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Message boxes, answered at once and remembered with whether the working JPEG was free.
class RecordingPrompts : public UserPrompts {
  public:
    // One answered message box, with the lock state seen when it was shown.
    struct Box {
        std::string caption;
        std::string text;
        bool jpegLockFree;
    };
    // Set by the fixture once the capture exists; while it is null, every box is recorded as seen
    // with the lock free.
    CaptureFiles* files = nullptr;

    // The lock check runs before mutex_ is taken, so a box shown from any thread records the state
    // at that moment.
    void Inform(const std::string& caption, const std::string& text, Icon) override {
        const bool free = files == nullptr || LockFreeSeenFromAnotherThread(*files);
        std::lock_guard<std::mutex> hold(mutex_);
        boxes_.push_back({caption, text, free});
    }
    // Every question is answered no, and shutdown requests do nothing.
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void BeginShutdown() override {}

    // Returns a copy taken under the mutex, because boxes may be added from capture threads while
    // the test reads.
    std::vector<Box> Boxes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return boxes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

// What one report carried, plus what another thread could see of the working JPEG while it was
// made; success stays -1 until a report fills it in.
struct Reported {
    AgentTask task;
    int success = -1;
    bool pictureTaken = false;  // the upload would send the working JPEG
    bool jpegLockHeld = false;  // seen from another thread during the report
    std::string workingJpeg;    // what an upload would have read
};

class SnapshotCaptureTest : public ::testing::Test {
  protected:
    // Order matters here: the time scale is set before anything times itself, capture_ exists
    // before the handlers that call it, and the handlers are installed before the window is made
    // and the libraries are started with its id, so no early notification finds them missing.
    SnapshotCaptureTest() {
        timing::SetScale(kTimeScale);
        // The window thread exists before the notification window that runs on it.
        windowThread_ = std::make_unique<TestWindowThread>();
        // DeviceAccess works from settings_, which StartRecorder later points at each recorder.
        device_ = std::make_unique<DeviceAccess>(settings_);
        log_ = std::make_unique<DailyLog>(logDir_.path());
        capture_ = std::make_unique<SnapshotCapture>(
            settings_, *device_, prompts_,
            [this](const AgentTask& task, int success, bool pictureTaken) {
                OnReport(task, success, pictureTaken);
            },
            workDir_.path(), tempDir_.path(), *log_);
        // Lets RecordingPrompts check the capture's own working JPEG lock whenever a box is shown.
        prompts_.files = &capture_->files();
        // As the main window wires them.
        DeviceNotificationHandlers handlers;
        // Each handler forwards to the capture: a completed logon, a stream ready to receive, and
        // a parked request that has to be reported as failed.
        handlers.logonForCapture = [this](int32_t logonId, uint32_t key) {
            capture_->OnLogonForCapture(logonId, key);
        };
        handlers.recvReady = [this](int32_t logonId, uint16_t status) {
            capture_->OnRecvReady(logonId, status);
        };
        handlers.reportParkedCaptureFailed = [this](std::unique_ptr<PendingRequest> record) {
            capture_->ReportParkedCaptureFailed(std::move(record));
        };
        device_->SetNotificationHandlers(std::move(handlers));
        // Notifications the window receives go to DeviceAccess, which dispatches them to the
        // handlers just installed.
        window_ = std::make_unique<DeviceNotificationWindow>(
            *windowThread_, [this](uint16_t code, uint16_t status, intptr_t param) {
                device_->OnDeviceNotification(code, status, param);
            });
        // The libraries are given this window's id, so their notifications reach the test's window
        // thread.
        device_->InitLibraries(window_->WindowId());
    }
    // Teardown runs in reverse dependency. The window goes first so no notification reaches a
    // destroyed capture or device. The capture goes before the device it uses. The device goes
    // before the recorders, which as members are destroyed after this body, so library clean-up
    // still talks to running simulators.
    ~SnapshotCaptureTest() override {
        window_.reset();
        capture_.reset();
        device_.reset();  // cleans the libraries up while the recorder still runs
        // Restores real time for the tests that follow.
        timing::SetScale(1);
    }

    // Each call keeps its recorder alive for the whole test and points the settings at its port,
    // so later captures go to the newest recorder while earlier ones keep running.
    Recorder& StartRecorder(recorder::SimulatorOptions options) {
        const int family = options.family;
        recorders_.push_back(std::make_unique<Recorder>(std::move(options)));
        PointSettingsAt(settings_, family, recorders_.back()->port());
        return *recorders_.back();
    }

    // A customer task whose values are copied into its fixed-size fields; the name passes through
    // Ansi so it is stored in the agent's code page. Only filePath varies between swipes.
    AgentTask Swipe(const std::string& destination) {
        AgentTask task;
        CopyField(task.cardNo, std::string("6222000011112222"));
        CopyField(task.customerName, Ansi("张三"));
        task.certType = 1;
        CopyField(task.certNo, std::string("110101199003077777"));
        task.startTime = 1425637200;
        CopyField(task.filePath, destination);
        return task;
    }

    // Runs on whichever thread reports, so the lock state and the working JPEG are read before the
    // report list's mutex is taken.
    void OnReport(const AgentTask& task, int success, bool pictureTaken) {
        Reported r;
        r.task = task;
        r.success = success;
        r.pictureTaken = pictureTaken;
        // True means the report was made while the capture still held the working JPEG.
        r.jpegLockHeld = !LockFreeSeenFromAnotherThread(capture_->files());
        // Reads the working JPEG now, which is what an upload during this report would send.
        r.workingJpeg = TempDir::Read(capture_->files().WorkingJpeg());
        std::lock_guard<std::mutex> hold(reportsMutex_);
        reports_.push_back(std::move(r));
    }
    // A copy, because reports can arrive from a worker thread or from the window thread.
    std::vector<Reported> Reports() {
        std::lock_guard<std::mutex> hold(reportsMutex_);
        return reports_;
    }
    // Pumps the test thread's events, which is what lets family 3 notifications be served, until
    // at least n reports exist or timeoutMs passes.
    bool WaitForReports(size_t n, int timeoutMs = kNotifyWaitMs) {
        return PumpUntil([&] { return Reports().size() >= n; }, timeoutMs);
    }
    // The daily log file currently being written.
    std::string LogText() { return TempDir::Read(log_->CurrentPath()); }

    DeviceSession& session() { return device_->session(); }

    // Members are destroyed in reverse order, so the temporary folders outlast everything that
    // writes into them.
    TempDir workDir_;
    TempDir tempDir_;
    TempDir logDir_;
    TempDir destDir_;
    SettingsStore settings_;
    RecordingPrompts prompts_;
    std::vector<std::unique_ptr<Recorder>> recorders_;  // outlive the device's clean-up
    std::unique_ptr<TestWindowThread> windowThread_;
    std::unique_ptr<DeviceAccess> device_;
    std::unique_ptr<DailyLog> log_;
    std::unique_ptr<SnapshotCapture> capture_;
    std::unique_ptr<DeviceNotificationWindow> window_;
    std::mutex reportsMutex_;
    std::vector<Reported> reports_;
};

// ---- Families 1, 2 and 4: the worker course ------------------------------------------------

class LiveViewFamily : public SnapshotCaptureTest, public ::testing::WithParamInterface<int> {
  protected:
    // The parameter is the family under test.
    int family() const { return GetParam(); }
    // In these tests family 2 neither logs each attempt nor shows message boxes, while families 1
    // and 4 do both.
    bool logsAttempts() const { return family() != 2; }
    bool showsBoxes() const { return family() != 2; }
};

// Families 1, 2 and 4 report before CaptureSnapshot returns, so Reports is read without pumping.
// Three failed captures and then a good one make 4 requests, and the file that lands holds the
// working JPEG's bytes even though the destination ends in .bmp.
TEST_P(LiveViewFamily, FailedAttemptsThenAPictureLandAsJpegEvenUnderABmpName) {
    auto options = DeviceRecorderOptions(family());
    options.failCaptures = 3;
    options.width = 100;  // a row of 300 bytes: padded in the file
    options.height = 60;
    Recorder& recorder = StartRecorder(options);
    const std::string destination = destDir_.File("capture.bmp");

    capture_->CaptureSnapshot(Swipe(destination));

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 1);
    EXPECT_EQ(FieldText(reports[0].task.filePath), destination);
    EXPECT_EQ(FieldText(reports[0].task.customerName), Ansi("张三"));
    // The report is made while the capture holds the working JPEG.
    EXPECT_TRUE(reports[0].jpegLockHeld);
    EXPECT_EQ(recorder.CaptureRequests(), 4);

    const std::string landed = TempDir::Read(destination);
    ASSERT_TRUE(IsJpeg(landed));
    EXPECT_EQ(landed, reports[0].workingJpeg);
    const DecodedJpeg jpeg = DecodeJpeg(landed);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, 100);
    EXPECT_EQ(jpeg.height, 60);
    // The working bitmap is deleted once the JPEG has been made.
    EXPECT_FALSE(TempDir::Exists(capture_->files().WorkingBitmap()));

    const std::string log = LogText();
    // The log strings are compared in the agent's code page through Ansi. The first is expected
    // for every family, the attempt lines only where the family logs attempts, and the error-code
    // line only for family 1.
    EXPECT_NE(log.find(Ansi("删除文件1")), std::string::npos) << log;
    EXPECT_EQ(log.find(Ansi("截图成功")) != std::string::npos, logsAttempts());
    EXPECT_EQ(log.find(Ansi("第3次抓图失败")) != std::string::npos, logsAttempts());
    if (family() == 1) {
        EXPECT_NE(log.find(Ansi("错误码:")), std::string::npos);
    }
    EXPECT_TRUE(prompts_.Boxes().empty());
    // The capture's use of the login ended with it.
    EXPECT_EQ(session().Handle(), -1);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
}

// With every capture failing, the capture stops after exactly 10 requests, reports 0 and writes no
// destination.
TEST_P(LiveViewFamily, ARecorderThatNeverDeliversGetsExactlyTenCalls) {
    auto options = DeviceRecorderOptions(family());
    options.failAllCaptures = true;
    Recorder& recorder = StartRecorder(options);
    const std::string destination = destDir_.File("capture.jpg");

    capture_->CaptureSnapshot(Swipe(destination));

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 0);
    EXPECT_EQ(recorder.CaptureRequests(), 10);
    EXPECT_FALSE(TempDir::Exists(destination));
    EXPECT_EQ(session().Handle(), -1);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
    EXPECT_EQ(LogText().find(Ansi("第10次抓图失败")) != std::string::npos, logsAttempts());
}

// A refused live view ends the capture before any capture request is sent.
TEST_P(LiveViewFamily, RefusedLiveViewShowsItsBoxWhereTheFamilyDoesAndReportsFailure) {
    auto options = DeviceRecorderOptions(family());
    options.refuseLive = true;
    Recorder& recorder = StartRecorder(options);

    capture_->CaptureSnapshot(Swipe(destDir_.File("capture.bmp")));

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 0);
    EXPECT_EQ(recorder.CaptureRequests(), 0);
    const auto boxes = prompts_.Boxes();
    if (showsBoxes()) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Kestrel");
        EXPECT_EQ(boxes[0].text, "点播视频失败!");
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(session().Handle(), -1);
}

// Also checks that the box is shown only after the working JPEG lock was let go, and that the
// working bitmap is still deleted.
TEST_P(LiveViewFamily, FailedConversionShowsItsBoxWithoutHoldingTheWorkingJpeg) {
    StartRecorder(DeviceRecorderOptions(family()));
    // A folder where the working JPEG should go: the JPEG cannot be written.
    std::filesystem::create_directory(capture_->files().WorkingJpeg());

    capture_->CaptureSnapshot(Swipe(destDir_.File("capture.bmp")));

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 0);
    const auto boxes = prompts_.Boxes();
    if (showsBoxes()) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "截图转换jpg失败!");
        EXPECT_TRUE(boxes[0].jpegLockFree);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_FALSE(TempDir::Exists(capture_->files().WorkingBitmap()));
    EXPECT_EQ(session().Handle(), -1);
}

// Family 3 takes the stream course and is tested on its own below.
INSTANTIATE_TEST_SUITE_P(Families, LiveViewFamily, ::testing::Values(1, 2, 4));

// A destination that cannot take the picture: the host is told 0, the picture still goes to the
// server (pictureTaken), and nothing outside the destination itself is written.
TEST_F(SnapshotCaptureTest, UnusableDestinationsFailTheCaptureButKeepThePictureForTheServer) {
    StartRecorder(DeviceRecorderOptions(1));
    const std::string victim = destDir_.File("victim.txt");
    TempDir::Write(victim, "someone else's file");
    // A symbolic link to the victim and a FIFO nobody reads on Linux, a folder on Windows.
    const std::vector<std::string> nonRegular = NonRegularDestinations(destDir_, victim);
    ASSERT_FALSE(nonRegular.empty());
    // A destination under folders that do not exist, followed by each non-regular destination.
    std::vector<std::string> destinations = {destDir_.File("no/such/folder/capture.jpg")};
    destinations.insert(destinations.end(), nonRegular.begin(), nonRegular.end());
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        // Family 1 reports on this thread before CaptureSnapshot returns, so clearing between
        // destinations leaves no report in flight.
        reports_.clear();
        const auto start = std::chrono::steady_clock::now();
        capture_->CaptureSnapshot(Swipe(destination));
        // The copy must not block, for instance on opening the FIFO that nobody reads.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

        const std::vector<Reported> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].success, 0);
        EXPECT_TRUE(reports[0].pictureTaken);
        EXPECT_TRUE(reports[0].jpegLockHeld);
        EXPECT_TRUE(IsJpeg(reports[0].workingJpeg));
    }
    // The victim's unchanged content shows that no write followed the link.
    EXPECT_EQ(TempDir::Read(victim), "someone else's file");
    for (const std::string& destination : nonRegular) {
        // symlink_status does not follow links, so this fails if any destination was replaced by a
        // regular file.
        EXPECT_NE(std::filesystem::symlink_status(destination).type(),
                  std::filesystem::file_type::regular)
            << destination;
    }
    // A copy-failure line is expected in the log.
    EXPECT_NE(LogText().find(Ansi("截图复制失败")), std::string::npos);
}

// After an earlier customer's capture, a capture that fails must not hand that customer's picture
// (still the working JPEG) to the new destination.
struct LaterFailure {
    const char* name;
    int family;
    bool tooWideForJpeg;  // the conversion fails
    // Every capture fails, so no picture arrives.
    bool noPictures;
};
// Gives each parameter its name in test output.
void PrintTo(const LaterFailure& c, std::ostream* out) {
    *out << c.name;
}

class EarlierPicture : public SnapshotCaptureTest,
                       public ::testing::WithParamInterface<LaterFailure> {};

// The failing options are checked first, and the test is skipped when the harness cannot play
// them. The earlier capture then runs against a plain recorder of the same family.
TEST_P(EarlierPicture, AFailedCaptureNeverHandsOnAnEarlierCustomersPicture) {
    const LaterFailure& c = GetParam();
    auto options = DeviceRecorderOptions(c.family);
    if (c.tooWideForJpeg) {
        // JPEG stores each dimension in 16 bits, so a width of 70000 cannot be encoded.
        options.width = 70000;  // beyond the widest picture a JPEG can hold
        options.height = 16;
    }
    options.failAllCaptures = c.noPictures;
    if (const std::string why = SimulatorHarness::Unplayable(options); !why.empty()) {
        GTEST_SKIP() << why;
    }

    StartRecorder(DeviceRecorderOptions(c.family));
    const std::string earlier = destDir_.File(std::string(c.name) + " earlier.jpg");
    capture_->CaptureSnapshot(Swipe(earlier));
    ASSERT_TRUE(WaitForReports(1));
    ASSERT_EQ(Reports()[0].success, 1);
    // Waiting for the first session to end makes the later capture log in anew, to the second
    // recorder that StartRecorder then points the settings at.
    ASSERT_TRUE(PumpUntil([&] { return session().Handle() == -1; }, kNotifyWaitMs));

    StartRecorder(options);
    const std::string later = destDir_.File(std::string(c.name) + " later.jpg");
    capture_->CaptureSnapshot(Swipe(later));
    // A longer bound, since family 3 with no pictures keeps retrying until its failure bound.
    ASSERT_TRUE(WaitForReports(2, 20000));
    const Reported failed = Reports()[1];
    EXPECT_EQ(failed.success, 0);
    // pictureTaken false means no upload would send the earlier customer's working JPEG.
    EXPECT_FALSE(failed.pictureTaken);
    // The later destination is not written, and the earlier one keeps its picture.
    EXPECT_FALSE(TempDir::Exists(later));
    EXPECT_TRUE(IsJpeg(TempDir::Read(earlier)));
    ASSERT_TRUE(PumpUntil([&] { return session().Handle() == -1; }, kNotifyWaitMs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlierPicture,
    ::testing::Values(LaterFailure{"family 1, conversion fails", 1, true, false},
                      LaterFailure{"family 2, conversion fails", 2, true, false},
                      LaterFailure{"family 4, conversion fails", 4, true, false},
                      LaterFailure{"family 3, conversion fails", 3, true, false},
                      LaterFailure{"family 3, no pictures", 3, false, true}));

// A wrong password makes the login fail; it is reported as 0 and shows no message box.
TEST_F(SnapshotCaptureTest, RefusedLoginIsReportedWithoutABox) {
    auto options = DeviceRecorderOptions(1);
    options.password = "other";
    StartRecorder(options);

    capture_->CaptureSnapshot(Swipe(destDir_.File("capture.bmp")));

    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, 0);
    EXPECT_TRUE(prompts_.Boxes().empty());
    EXPECT_EQ(session().Handle(), -1);
}

// ---- Family 3 ---------------------------------------------------------------------------------

TEST_F(SnapshotCaptureTest, StreamFamilyParksOnItsLogonAndFinishesFromTheNotifications) {
    // Family 3 returns from CaptureSnapshot with the request parked, and the notifications served
    // while the test pumps finish it.
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(3));
    const std::string destination = destDir_.File("capture.bmp");

    capture_->CaptureSnapshot(Swipe(destination));
    // Parked: nothing reported yet, the request waits under its logon id.
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(device_->pending().Size(), 1u);

    ASSERT_TRUE(WaitForReports(1));
    const std::vector<Reported> reports = Reports();
    EXPECT_EQ(reports[0].success, 1);
    EXPECT_TRUE(reports[0].jpegLockHeld);
    EXPECT_EQ(FieldText(reports[0].task.certNo), "110101199003077777");
    EXPECT_TRUE(IsJpeg(TempDir::Read(destination)));
    // Three good pictures are taken.
    EXPECT_EQ(recorder.CaptureRequests(), 3);
    // The window's stream bitmap is not left in the temporary folder.
    EXPECT_FALSE(TempDir::Exists(tempDir_.File("tiandy.bmp")));
    EXPECT_EQ(device_->pending().Size(), 0u);
    EXPECT_EQ(session().Handle(), -1);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
    // No clock synchronisation is left waiting once the capture is done.
    EXPECT_FALSE(device_->ClockSyncPending());
}

// Four failures interleaved with the three needed good pictures make 7 requests, so failures do
// not restart the count.
TEST_F(SnapshotCaptureTest, StreamFamilyNeedsThreeGoodPicturesWhateverFailsBetween) {
    auto options = DeviceRecorderOptions(3);
    options.failCaptures = 4;
    Recorder& recorder = StartRecorder(options);

    capture_->CaptureSnapshot(Swipe(destDir_.File("capture.jpg")));

    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(Reports()[0].success, 1);
    EXPECT_EQ(recorder.CaptureRequests(), 7);
}

// Requests stop at kMaxFailedStreamPictures, and the parked request is removed.
TEST_F(SnapshotCaptureTest, StreamFamilyGivesUpAfterItsBoundOfFailedPictures) {
    auto options = DeviceRecorderOptions(3);
    options.failAllCaptures = true;
    Recorder& recorder = StartRecorder(options);
    const std::string destination = destDir_.File("capture.jpg");

    capture_->CaptureSnapshot(Swipe(destination));

    ASSERT_TRUE(WaitForReports(1, 20000));
    EXPECT_EQ(Reports()[0].success, 0);
    EXPECT_EQ(recorder.CaptureRequests(), SnapshotCapture::kMaxFailedStreamPictures);
    EXPECT_EQ(device_->pending().Size(), 0u);
    EXPECT_EQ(session().Handle(), -1);
}

TEST_F(SnapshotCaptureTest, StreamFamilyFailuresBeforeAnyPictureAreReported) {
    struct Case {
        const char* name;
        bool refuseLive;
        // Passed to the recorder as its logon status; the second case uses it to refuse the logon.
        int logonStatus;
    } cases[] = {{"stream refused (code 8, no play)", true, 0},
                 {"logon refused (code 7 with the recorder's own status)", false, 0x1234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new recorder and counts only its own reports.
        reports_.clear();
        auto options = DeviceRecorderOptions(3);
        options.refuseLive = c.refuseLive;
        options.logonStatus = c.logonStatus;
        StartRecorder(options);

        capture_->CaptureSnapshot(Swipe(destDir_.File("capture.jpg")));

        ASSERT_TRUE(WaitForReports(1));
        // Pumps another 100 ms with a predicate that never holds, so a late second report would
        // show up in the size check.
        PumpUntil([] { return false; }, 100);
        const std::vector<Reported> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].success, 0);
        EXPECT_EQ(device_->pending().Size(), 0u);
        EXPECT_EQ(session().Handle(), -1);
    }
}

// A swipe while another request holds the logon takes the stream at once on the worker thread:
// with a connection ready at once it captures there; otherwise it parks until code 8.
TEST_F(SnapshotCaptureTest, StreamFamilyImmediateCourseWhileTheLogonIsHeld) {
    // Each round starts its own recorder, one whose connection is ready at once and one whose
    // connection is ready later.
    for (bool instant : {true, false}) {
        SCOPED_TRACE(instant ? "connection ready at once" : "connection ready later");
        reports_.clear();
        auto options = DeviceRecorderOptions(3);
        options.instantStream = instant;
        Recorder& recorder = StartRecorder(options);

        // Another request's logon (e.g. a clip), completed.
        const std::optional<SessionUse> holder = device_->AcquireSession();
        ASSERT_TRUE(holder);
        // The device serial is known once that logon has completed.
        ASSERT_TRUE(PumpUntil([&] { return !device_->DeviceSerial().empty(); }, kNotifyWaitMs));

        const std::string destination = destDir_.File(instant ? "now.bmp" : "later.bmp");
        // The capture runs on a worker thread because the test thread must pump events to serve
        // the notifications.
        std::thread worker([&] { capture_->CaptureSnapshot(Swipe(destination)); });
        ASSERT_TRUE(WaitForReports(1));
        worker.join();

        const std::vector<Reported> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].success, 1);
        EXPECT_TRUE(reports[0].jpegLockHeld);
        EXPECT_TRUE(IsJpeg(TempDir::Read(destination)));
        EXPECT_EQ(recorder.CaptureRequests(), 3);
        // One login request: the capture used the logon already held instead of logging in again.
        EXPECT_EQ(recorder.LoginRequests(), 1);
        // The temporary folder must be empty, and every entry in it fails the test.
        for (const auto& entry : std::filesystem::directory_iterator(tempDir_.path())) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
        // The holder's use keeps the logon; its release ends it.
        EXPECT_EQ(session().Users(), 1);
        device_->ReleaseSession(LogoutKind::kAfterClip);
        EXPECT_EQ(session().Handle(), -1);
        session().StoreSerial("");  // the next round waits for its own logon
    }
}

// Family 3 swipes close behind one another take turns on the one stream connection: none fails
// because another came just before it.
TEST_F(SnapshotCaptureTest, StreamFamilySwipesInABurstAllSucceed) {
    // Four swipes run back to back on a worker thread while the test thread pumps.
    auto options = DeviceRecorderOptions(3);
    options.logonDelayMs = 30;  // the next swipe arrives while the logon still runs
    StartRecorder(options);
    constexpr int kSwipes = 4;
    std::thread worker([&] {
        for (int i = 0; i < kSwipes; ++i) {
            capture_->CaptureSnapshot(Swipe(destDir_.File("burst" + std::to_string(i) + ".jpg")));
        }
    });
    // The worker is joined before the assertion, so a timeout never returns while the thread is
    // still joinable.
    const bool all = WaitForReports(kSwipes, 60000);
    worker.join();
    ASSERT_TRUE(all);
    const std::vector<Reported> reports = Reports();
    for (int i = 0; i < kSwipes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].success, 1);
        EXPECT_TRUE(IsJpeg(TempDir::Read(destDir_.File("burst" + std::to_string(i) + ".jpg"))));
    }
    EXPECT_EQ(device_->pending().Size(), 0u);
    // The session ends once the last swipe is done.
    EXPECT_TRUE(PumpUntil([&] { return session().Handle() == -1; }, kNotifyWaitMs));
}

// ---- The working bitmap ------------------------------------------------------------------------

TEST(CaptureFilesTest, BadBitmapsFailWithinTheBoundAndNeverReadPastTheFile) {
    // Each malformed or absent working bitmap must make ReadBitmapWithin return nothing, within
    // its 40 ms bound plus slack.
    TempDir dir;
    const auto grey = [](int, int) { return Rgb{90, 90, 90}; };
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    std::string zeroWidth = MakeBitmap(8, 8, 24, grey);
    // Offsets 18, 22 and 10 are the BMP header's width, height and pixel-data offset fields.
    PatchU32(zeroWidth, 18, 0);
    std::string negativeHeight = MakeBitmap(8, 8, 24, grey);
    PatchU32(negativeHeight, 22, static_cast<uint32_t>(-8));
    std::string offsetBeyond = MakeBitmap(8, 8, 24, grey);
    PatchU32(offsetBeyond, 10, 1u << 30);
    std::string sizeBeyond = MakeBitmap(8, 8, 24, grey);
    // 60000 by 60000 pixels is far more than an 8 by 8 file holds.
    PatchU32(sizeBeyond, 18, 60000);
    PatchU32(sizeBeyond, 22, 60000);
    const std::string whole = MakeBitmap(8, 8, 24, grey);
    const Case cases[] = {
        {"missing", ""},
        {"truncated rows", whole.substr(0, whole.size() - 7)},
        {"truncated header", whole.substr(0, 30)},
        {"8 bits", MakeBitmap(8, 8, 8, grey)},
        {"16 bits", MakeBitmap(8, 8, 16, grey)},
        {"zero width", zeroWidth},
        {"negative height", negativeHeight},
        {"pixel offset beyond the file", offsetBeyond},
        {"size beyond the file", sizeBeyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("123.bmp");
        // The previous case's file is removed, so the missing case finds no file and every other
        // case is written fresh.
        std::filesystem::remove(path);
        if (!c.bytes.empty()) TempDir::Write(path, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CaptureFiles::ReadBitmapWithin(path, 40ms));
        // Failing cases must end well inside 2 s rather than spin past the bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}

// Only 100 bytes exist at first, and the whole bitmap appears 30 ms later. The read must wait for
// it and return the full 16 by 9 picture, not a part.
TEST(CaptureFilesTest, ABitmapFinishedLateIsReadOnceWhole) {
    TempDir dir;
    const std::string path = dir.File("123.bmp");
    const std::string whole = MakeBitmap(16, 9, 32, [](int x, int) {
        return Rgb{255, 0, uint8_t(x)};
    });
    TempDir::Write(path, whole.substr(0, 100));
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        TempDir::Write(path, whole);
    });
    const std::optional<CapturedBitmap> bitmap = CaptureFiles::ReadBitmapWithin(path, 5s);
    writer.join();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 16);
    EXPECT_EQ(bitmap->height, 9);
}

// Paths are the folders joined with fixed names; the stream number starts at 0 for each
// CaptureFiles object and rises by one per call.
TEST(CaptureFilesTest, StreamBitmapsAreNumberedFromZeroAndUnusableFoldersGiveNoPaths) {
    CaptureFiles files("/w/", "/t/");
    EXPECT_EQ(files.WorkingBitmap(), "/w/123.bmp");
    EXPECT_EQ(files.WorkingJpeg(), "/w/123.jpg");
    EXPECT_EQ(files.NextStreamBitmapPath(), "/t/tiandy_0.bmp");
    EXPECT_EQ(files.NextStreamBitmapPath(), "/t/tiandy_1.bmp");
    EXPECT_EQ(files.WindowStreamBitmapPath(), "/t/tiandy.bmp");
    // With empty folders the files are not usable: no stream path is handed out and the working
    // JPEG is not copied.
    CaptureFiles none("", "");
    EXPECT_FALSE(none.Usable());
    EXPECT_EQ(none.NextStreamBitmapPath(), "");
    EXPECT_FALSE(none.CopyWorkingJpegTo("/tmp/x.jpg"));
}

}  // namespace
}  // namespace kestrel::test
