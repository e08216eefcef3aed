// Device sessions, the device check, the clock rule and the shutdown release, each family against
// a recorder-sim on loopback; family 3 notifications travel through the window-message registry
// and the window thread of the build as in the agent.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "agent/device/DeviceAccess.h"
#include "agent/device/DeviceNotificationWindow.h"
#include "platform/Clock.h"
#include "tests/device/RecorderFixture.h"
#include "tests/device/TestWindowThread.h"
#include "tests/support/LocalTime.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// PumpUntil waits for anything that arrives by notification use this bound, so a family 3 logon
// that ends by network time-out is still seen before the wait gives up; the waits for logouts use
// 3000 ms.
constexpr int kNotifyWaitMs = 8000;  // above the libraries' 3 s network time-outs

// A parked record; family 3 records wait on their logon, as the capture and clip code park them.
std::unique_ptr<PendingRequest> Parked(int32_t handle, PendingKind kind, const char* cardNo) {
    // Only the handle, kind, wait flag and card number are set; a test that wants a record of
    // these kinds not to wait for its logon clears waitsForLogon after building it.
    auto record = std::make_unique<PendingRequest>();
    record->handle = handle;
    record->kind = kind;
    // TimerPolledDownload, which the shutdown test parks, is false here and so does not wait for a
    // logon.
    record->waitsForLogon =
        kind == PendingKind::PendingCapture || kind == PendingKind::NotifiedDownload;
    CopyField(record->task.cardNo, std::string(cardNo));
    return record;
}

// Each test gets its own window thread, a DeviceAccess over settings_, and a notification window
// whose messages go into that device. The libraries are given the window's id, so family 3 results
// come back through OnDeviceNotification.
class DeviceTest : public ::testing::Test {
  protected:
    DeviceTest() {
        windowThread_ = std::make_unique<TestWindowThread>();
        device_ = std::make_unique<DeviceAccess>(settings_);
        window_ = std::make_unique<DeviceNotificationWindow>(
            *windowThread_, [this](uint16_t code, uint16_t status, intptr_t param) {
                device_->OnDeviceNotification(code, status, param);
            });
        device_->InitLibraries(window_->WindowId());
    }
    ~DeviceTest() override {
        // The window is reset first so that the forwarding lambda can never run against a device_
        // that has already been reset.
        window_.reset();
        device_.reset();  // cleans the libraries up while the recorder still runs
        // Clears any clock source a test pinned, so the next test reads the real clock.
        Clock::ResetForTesting();
    }

    // A nonzero deviceType points the settings at one family while the simulator speaks another.
    // Each new recorder takes over the settings' port, so requests reach the newest one, while
    // earlier recorders stay in recorders_ and keep their counts.
    Recorder& StartRecorder(recorder::SimulatorOptions options, int deviceType = 0) {
        const int type = deviceType != 0 ? deviceType : options.family;
        recorders_.push_back(std::make_unique<Recorder>(std::move(options)));
        PointSettingsAt(settings_, type, recorders_.back()->port());
        return *recorders_.back();
    }

    DeviceSession& session() { return device_->session(); }

    SettingsStore settings_;
    std::vector<std::unique_ptr<Recorder>> recorders_;  // outlive the device's clean-up
    std::unique_ptr<TestWindowThread> windowThread_;
    std::unique_ptr<DeviceAccess> device_;
    std::unique_ptr<DeviceNotificationWindow> window_;
};

// Runs for families 1 to 4.
class EveryFamily : public DeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryFamily, OverlappingRequestsShareOneLoginAndLogOutOnce) {
    const int family = GetParam();
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(family));

    // Both acquisitions return the same handle and count users 1 then 2 before any family 3
    // notification has arrived.
    auto first = device_->AcquireSession();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->users, 1);
    auto second = device_->AcquireSession();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->users, 2);
    EXPECT_EQ(second->handle, first->handle);

    if (family == 3) {
        // The logon completes through the notification, which brings the identity and, since
        // the logon is the shared one, leaves it open.
        ASSERT_TRUE(PumpUntil([&] { return !device_->DeviceSerial().empty(); }, kNotifyWaitMs));
    }
    // One login request for two users shows the login is shared.
    EXPECT_EQ(recorder.LoginRequests(), 1);
    // Family 4 reports no serial after login; the other families report the simulator's serial.
    const std::string expectedSerial = family == 4 ? "" : DeviceRecorderOptions(family).serial;
    EXPECT_EQ(device_->DeviceSerial(), expectedSerial);

    // This release leaves one user, so the login stays open and the 100 ms pump gives any stray
    // logout time to arrive.
    device_->ReleaseSession(LogoutKind::kAfterCapture);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.Logouts(), 0);
    EXPECT_EQ(session().Handle(), first->handle);

    // The last release clears the handle and user count at once; the logout reaches the recorder
    // afterwards, which is why it is pumped for.
    device_->ReleaseSession(LogoutKind::kAfterClip);
    EXPECT_EQ(session().Handle(), -1);
    EXPECT_EQ(session().Users(), 0);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
    device_->ReleaseSession(LogoutKind::kAfterClip);  // one release too many changes nothing
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.Logouts(), 1);
    // A single login overall confirms that the second acquisition reused the first login rather
    // than opening another.
    EXPECT_EQ(recorder.Logins(), 1);

    // The next request logs in anew.
    ASSERT_TRUE(device_->AcquireSession());
    // The login request is counted by pumping because family 3 logs on asynchronously.
    EXPECT_TRUE(PumpUntil([&] { return recorder.LoginRequests() == 2; }, kNotifyWaitMs));
    device_->ReleaseSession(LogoutKind::kAfterCapture);
}

TEST_P(EveryFamily, ShutdownReleasesEveryParkedRequestAndLogsOutOnce) {
    const int family = GetParam();
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(family));
    // Three acquisitions each park a record under the shared handle, so the session has three
    // users.
    for (int i = 0; i < 3; ++i) {
        auto use = device_->AcquireSession();
        ASSERT_TRUE(use);
        device_->pending().Add(Parked(use->handle, PendingKind::TimerPolledDownload, "parked"));
    }
    EXPECT_EQ(session().Users(), 3);
    if (family == 3) {
        ASSERT_TRUE(PumpUntil([&] { return !device_->DeviceSerial().empty(); }, kNotifyWaitMs));
    }

    // A single call must drop every parked record and all three users and log out exactly once,
    // which the counts below check.
    device_->ReleaseAllPending();

    EXPECT_EQ(device_->pending().Size(), 0u);
    EXPECT_EQ(session().Users(), 0);
    EXPECT_EQ(session().Handle(), -1);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.Logouts(), 1);
    EXPECT_EQ(recorder.Logins(), 1);
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamily, ::testing::Values(1, 2, 3, 4));

// Runs for families 1, 2 and 4 only; these tests expect AcquireSession itself to report a refused
// login, which for family 3 comes later by notification, as the Family3 tests show.
class SyncFamily : public DeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(SyncFamily, RefusedLoginLeavesNoLoginAndTheNextRequestLogsInAgain) {
    const int family = GetParam();
    struct Case {
        const char* name;
        bool wrongPassword;
        bool wrongFamily;
        bool closedPort;
    } cases[] = {{"wrong password", true, false, false},
                 {"wrong family", false, true, false},
                 {"nothing listening", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder::SimulatorOptions options = DeviceRecorderOptions(family);
        // Picks the next family, wrapping 4 to 1: family 1 gives 2, 2 gives 3, 4 gives 1; the
        // settings still name `family`, so the simulator and library disagree.
        if (c.wrongFamily) options.family = family % 4 + 1;
        Recorder& recorder = StartRecorder(options, family);
        if (c.wrongPassword) settings_.Update([](DeviceSettings& s) { s.DevicePwd = "wrong"; });
        if (c.closedPort) settings_.Update([](DeviceSettings& s) { s.DevicePort = UnusedPort(); });

        // Each refusal must leave no handle, no users and no login on the recorder.
        EXPECT_FALSE(device_->AcquireSession());
        EXPECT_EQ(session().Handle(), -1);
        EXPECT_EQ(session().Users(), 0);
        EXPECT_EQ(recorder.Logins(), 0);

        // Put right, the next request logs in.
        Recorder& good = c.wrongFamily ? StartRecorder(DeviceRecorderOptions(family)) : recorder;
        // The next login is expected to succeed, so re-pointing the settings must also undo the
        // wrong password or unused port set above.
        PointSettingsAt(settings_, family, good.port());
        auto use = device_->AcquireSession();
        ASSERT_TRUE(use);
        EXPECT_EQ(use->users, 1);
        EXPECT_EQ(good.Logins(), 1);
        device_->ReleaseSession(LogoutKind::kAfterCapture);
        EXPECT_TRUE(PumpUntil([&] { return good.Logouts() == 1; }, 3000));
    }
}

TEST_P(SyncFamily, SilentRecorderFailsWithinBoundedTime) {
    const int family = GetParam();
    recorder::SimulatorOptions silent = DeviceRecorderOptions(family);
    // The 20 s logon delay is far beyond the 8 s bound checked below, so the acquisition has to
    // give up on its own time-out.
    silent.logonDelayMs = 20000;
    StartRecorder(silent);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device_->AcquireSession());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(session().Handle(), -1);

    // A responsive recorder afterwards logs in normally, so the failed attempt left nothing
    // behind.
    Recorder& good = StartRecorder(DeviceRecorderOptions(family));
    ASSERT_TRUE(device_->AcquireSession());
    EXPECT_EQ(good.Logins(), 1);
    device_->ReleaseSession(LogoutKind::kAfterCapture);
}

TEST_P(SyncFamily, DeviceCheckFillsTheSerialWithoutTheSharedLogin) {
    const int family = GetParam();
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(family));
    // Each check logs in and out on its own without touching the shared handle, so two passes give
    // two logins and two logouts.
    for (int pass = 0; pass < 2; ++pass) device_->CheckDevice();
    EXPECT_EQ(session().Handle(), -1);
    // Family 4 makes no login request for the check and reports no serial.
    if (family == 4) {
        EXPECT_EQ(device_->DeviceSerial(), "");
        EXPECT_EQ(recorder.LoginRequests(), 0);
        return;
    }
    EXPECT_EQ(device_->DeviceSerial(), DeviceRecorderOptions(family).serial);
    EXPECT_EQ(recorder.Logins(), 2);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 2; }, 3000));
}

INSTANTIATE_TEST_SUITE_P(Families, SyncFamily, ::testing::Values(1, 2, 4));

// The device check's logon is logged off by its notification, also when a running family 3
// transfer has the same id (the library counts logons and transfers apart).
TEST_F(DeviceTest, DeviceCheckOfFamily3StoresTheIdentityAndLogsItsLogonOff) {
    // The second pass parks a transfer under every id from 0 to 63, so whatever id the check's
    // logon receives, a transfer shares it.
    for (bool transfersWithEveryId : {false, true}) {
        SCOPED_TRACE(transfersWithEveryId ? "transfers with the logon's id" : "nothing parked");
        Recorder& recorder = StartRecorder(DeviceRecorderOptions(3));
        // Clearing the serial lets the wait below see the identity this pass brings.
        session().StoreSerial("");
        int continued = 0;
        DeviceNotificationHandlers handlers;
        handlers.logonForDownload = [&](int32_t, uint32_t) { ++continued; };
        device_->SetNotificationHandlers(handlers);
        if (transfersWithEveryId) {
            for (int32_t id = 0; id < 64; ++id) {
                auto transfer = Parked(id, PendingKind::NotifiedDownload, "clip");
                // Cleared so these transfers are not taken as waiting for a logon; the check's
                // notification must continue none of them, which continued == 0 checks.
                transfer->waitsForLogon = false;
                device_->pending().Add(std::move(transfer));
            }
        }

        device_->CheckDevice();
        EXPECT_EQ(session().Handle(), -1);
        ASSERT_TRUE(PumpUntil([&] { return !device_->DeviceSerial().empty(); }, kNotifyWaitMs));
        EXPECT_EQ(device_->DeviceSerial(), DeviceRecorderOptions(3).serial);
        EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
        EXPECT_EQ(continued, 0);
        EXPECT_EQ(session().Handle(), -1);
        // Removes the 64 transfers so the next pass starts with an empty registry.
        device_->pending().RemoveAll();
    }
}

TEST_F(DeviceTest, Family3LogonThatFailsEndsTheRequestsWaitingForIt) {
    struct Case {
        const char* name;
        bool wrongPassword;
        bool closedPort;
    } cases[] = {{"wrong password", true, false}, {"nothing listening", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder& recorder = StartRecorder(DeviceRecorderOptions(3));
        if (c.wrongPassword) settings_.Update([](DeviceSettings& s) { s.DevicePwd = "wrong"; });
        if (c.closedPort) settings_.Update([](DeviceSettings& s) { s.DevicePort = UnusedPort(); });

        std::vector<std::string> reportedFailed;
        std::vector<uint32_t> continued;
        DeviceNotificationHandlers handlers;
        handlers.reportParkedCaptureFailed = [&](std::unique_ptr<PendingRequest> record) {
            reportedFailed.push_back(FieldText(record->task.cardNo));
        };
        handlers.logonForCapture = [&](int32_t, uint32_t key) { continued.push_back(key); };
        device_->SetNotificationHandlers(handlers);

        // A capture starts the logon and parks inside the acquisition; a clip joins it.
        auto capture = device_->AcquireSession([&](const SessionUse& use) {
            if (use.users == 1) {
                device_->pending().Add(Parked(use.handle, PendingKind::PendingCapture, "swipe"));
            }
        });
        ASSERT_TRUE(capture);  // the logon has started; its outcome comes later
        ASSERT_EQ(capture->users, 1);
        auto clip = device_->AcquireSession();
        ASSERT_TRUE(clip);
        // The clip joins the same pending logon under the same handle.
        device_->pending().Add(Parked(clip->handle, PendingKind::NotifiedDownload, "clip"));

        // A failed logon must drop both parked records; only the capture reaches
        // reportParkedCaptureFailed.
        ASSERT_TRUE(PumpUntil([&] { return device_->pending().Size() == 0; }, kNotifyWaitMs));
        EXPECT_EQ(reportedFailed, std::vector<std::string>{"swipe"});  // clips are never reported
        EXPECT_TRUE(continued.empty());
        EXPECT_EQ(session().Handle(), -1);
        EXPECT_EQ(session().Users(), 0);
        EXPECT_EQ(device_->DeviceSerial(), "");

        // Put right, the next request logs on anew and is continued by the notification.
        PointSettingsAt(settings_, 3, recorder.port());
        // Holds the key Add returns, which must equal the key the logon notification passes to
        // logonForCapture.
        uint32_t key = 0;
        auto next = device_->AcquireSession([&](const SessionUse& use) {
            key = device_->pending().Add(Parked(use.handle, PendingKind::PendingCapture, "next"));
        });
        ASSERT_TRUE(next);
        ASSERT_TRUE(PumpUntil([&] { return !continued.empty(); }, kNotifyWaitMs));
        EXPECT_EQ(continued, std::vector<uint32_t>{key});
        EXPECT_EQ(device_->DeviceSerial(), DeviceRecorderOptions(3).serial);
        // What the capture code does when it has finished with it.
        EXPECT_TRUE(device_->pending().Remove(key));
        device_->ReleaseSession(LogoutKind::kAfterCapture);
        EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
        // Handlers and serial are reset so the next case starts from the same state.
        device_->SetNotificationHandlers({});
        device_->session().StoreSerial("");
    }
}

// Pins the PC clock at second 58 or 59 of a minute.
class ClockRule : public DeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClockRule, CaptureLoginSetsTheClockOnceWithoutCarryingTheMinute) {
    const int family = GetParam();
    for (int second : {58, 59}) {
        SCOPED_TRACE(second);
        // Replacing the device makes the clock pending again; notifications still reach the new
        // device because the window's lambda reads device_ when it runs.
        device_ = nullptr;  // a fresh run: the clock is pending again
        device_ = std::make_unique<DeviceAccess>(settings_);
        device_->InitLibraries(window_->WindowId());
        Recorder& recorder = StartRecorder(DeviceRecorderOptions(family));
        // With the clock pinned at 10:20:58 or 10:20:59 the recorder must log 10:20:00, never
        // 10:21:00: seconds this close to the minute's end are dropped instead of carried.
        Clock::SetSourceForTesting([=] { return LocalTime(2025, 3, 6, 10, 20, second); });

        ASSERT_TRUE(device_->ClockSyncPending());
        auto use = device_->AcquireSession();
        ASSERT_TRUE(use);
        device_->SetDeviceClockAfterLogin(*use);
        EXPECT_EQ(recorder.log().CountLines("set time 2025-03-06 10:20:00: ok"), 1);
        EXPECT_FALSE(device_->ClockSyncPending());

        // A second call after success sends nothing, so "set time" still appears once.
        device_->SetDeviceClockAfterLogin(*use);  // never again in this run
        EXPECT_EQ(recorder.log().CountLines("set time"), 1);
        device_->ReleaseSession(LogoutKind::kAfterCapture);
    }
}

TEST_P(ClockRule, RefusedClockStaysPendingForTheNextCapture) {
    const int family = GetParam();
    recorder::SimulatorOptions options = DeviceRecorderOptions(family);
    options.refuseTime = true;
    StartRecorder(options);
    // Pinned at 10:20:30, the accepting recorder below is expected to log 10:20:32.
    Clock::SetSourceForTesting([] { return LocalTime(2025, 3, 6, 10, 20, 30); });
    auto use = device_->AcquireSession();
    ASSERT_TRUE(use);
    device_->SetDeviceClockAfterLogin(*use);
    // A refused time leaves the clock pending, so the next capture's login tries again.
    EXPECT_TRUE(device_->ClockSyncPending());
    device_->ReleaseSession(LogoutKind::kAfterCapture);

    Recorder& accepting = StartRecorder(DeviceRecorderOptions(family));
    use = device_->AcquireSession();
    ASSERT_TRUE(use);
    device_->SetDeviceClockAfterLogin(*use);
    EXPECT_EQ(accepting.log().CountLines("set time 2025-03-06 10:20:32: ok"), 1);
    EXPECT_FALSE(device_->ClockSyncPending());
    device_->ReleaseSession(LogoutKind::kAfterCapture);
}

INSTANTIATE_TEST_SUITE_P(Families, ClockRule, ::testing::Values(1, 2));

TEST_F(DeviceTest, Family3SetsTheExactClockOnTheLogonNotification) {
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(3));
    Clock::SetSourceForTesting([] { return LocalTime(2025, 3, 6, 10, 20, 59); });
    auto use = device_->AcquireSession();
    ASSERT_TRUE(use);
    // For family 3 the clock is set when the logon notification arrives, with the pinned 10:20:59
    // sent exactly, not rounded as for families 1 and 2.
    device_->SetDeviceClockAfterLogin(*use);  // not family 3's way: nothing is sent
    EXPECT_TRUE(device_->ClockSyncPending());
    ASSERT_TRUE(PumpUntil([&] { return !device_->ClockSyncPending(); }, kNotifyWaitMs));
    EXPECT_EQ(recorder.log().CountLines("set time 2025-03-06 10:20:59: ok"), 1);
    device_->ReleaseSession(LogoutKind::kAfterCapture);
}

TEST_F(DeviceTest, Family4NeverSetsTheClock) {
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(4));
    auto use = device_->AcquireSession();
    ASSERT_TRUE(use);
    device_->SetDeviceClockAfterLogin(*use);
    // Nothing is sent and the clock stays pending for family 4.
    EXPECT_TRUE(device_->ClockSyncPending());
    EXPECT_EQ(recorder.log().CountLines("set time"), 0);
    device_->ReleaseSession(LogoutKind::kAfterCapture);
}

// A login stays with the library that opened it: after DeviceType changes under an open login,
// new requests are refused instead of handing a family 1 id to another library, and the last
// release still logs out through the opening library.
TEST_F(DeviceTest, TypeChangeUnderAnOpenLoginKeepsTheOpeningLibrary) {
    Recorder& recorder = StartRecorder(DeviceRecorderOptions(1));
    ASSERT_TRUE(device_->AcquireSession());
    // Switches to family 2 while the family 1 login is still open.
    settings_.Update([](DeviceSettings& s) { s.DeviceType = 2; });
    // Refused, and the open login keeps its single user.
    EXPECT_FALSE(device_->AcquireSession());
    EXPECT_EQ(session().Users(), 1);
    // The shutdown release still logs out at the family 1 recorder that opened the login.
    device_->ReleaseSession(LogoutKind::kShutdown);
    EXPECT_TRUE(PumpUntil([&] { return recorder.Logouts() == 1; }, 3000));
}

}  // namespace
}  // namespace kestrel::test
