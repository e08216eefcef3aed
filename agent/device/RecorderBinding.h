#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "agent/config/DeviceSettings.h"
#include "agent/device/DeviceClock.h"
#include "agent/device/DeviceDiagnostics.h"
#include "agent/device/PendingRequest.h"

namespace kestrel {

// Which logout ends the login when its last user releases it. Only family 1 tells them apart:
// NET_DVR_Logout_V30 after a capture, NET_DVR_Logout after a clip and at shutdown.
enum class LogoutKind { kAfterCapture, kAfterClip, kShutdown };

// A login as a binding opened it. handle is the library's login id (with a logon that completes
// later: the logon id, the logon may still be running); a negative handle is no login.
struct RecorderLogin {
    int32_t handle = -1;
    std::optional<std::string> serial;  // the identity text the login brought, if it brings one
};

// How a family's snapshot is taken.
enum class CaptureCourse {
    // On the worker thread: live view into the play window, capture calls into the working
    // bitmap (StartLiveView, CapturePicture on the live-view handle).
    kLiveView,
    // The logon and the receive connection complete as notifications; the pictures come from
    // the stream connection (StartStream, PlayStream, CapturePicture on the connection).
    kStream,
};

// What the family's live-view course differs in.
struct LiveViewTraits {
    bool showsBoxes = true;   // "点播视频失败!" and "截图转换jpg失败!" are shown
    bool logsSuccess = true;  // "截图成功" is logged
    int retryPauseMs = 0;     // after each failed capture call, before the next (unscaled)
};

// What StartStream answered.
enum class StreamStart { kFailed, kConnecting, kConnected };
struct StreamConnection {
    StreamStart state = StreamStart::kFailed;
    int32_t connectionId = 0;  // set unless kFailed
};

// The span of a clip, as the library downloads it into path.
struct ClipSpan {
    std::string path;
    int channelNo = 1;  // the configured ChannelNo; the binding applies its channel rule
    DeviceTime start;
    DeviceTime end;
};

// Where a family whose transfers report their progress on a library thread (CallbackDownload)
// delivers it. Called on that thread, possibly before StartClip has returned.
class ClipProgressSink {
  public:
    virtual void OnClipProgress(int32_t transfer, uint32_t totalSize, uint32_t downloadedSize) = 0;

  protected:
    ~ClipProgressSink() = default;
};

// A library notification, decoded by the binding whose library sent it.
struct DeviceEvent {
    enum class Kind {
        kLogonDone,      // id = logon id; identity valid for the duration of the handling
        kLogonFailed,    // id = logon id; failure and status say why
        kStreamReady,    // id = logon id; the receive connection is ready (status as sent)
        kTransferEnded,  // id = transfer id
    };
    Kind kind = Kind::kLogonDone;
    uint16_t code = 0;  // the library's own notification code
    uint16_t status = 0;
    int32_t id = -1;
    const char* identity = nullptr;
    LoginFailure failure = LoginFailure::kOther;
};

// One recorder family: everything device access does that differs between the vendor
// libraries. A family is one folder under agent/device/vendor holding its library's calls, its
// binding and a CMakeLists.txt that adds them, and one line in RecorderBindings.cpp.
//
// Failure values: the library's own failure values never leave a binding; a failed call is
// none, false or a failed state. An operation the family does not serve answers with its
// failure value (the defaults below), and the callers check the family's course first.
//
// Threads: LogIn and LogOut are called under the session lock by whichever thread acquires or
// releases the shared login (worker, window, dhnetsdk callback thread), LogOut also on the window
// thread for a device check's logon that completed later; CheckDevice on the heartbeat thread; Init
// and Cleanup on the window thread at start-up and shutdown; notifications are decoded on the
// window thread; the capture calls on the worker or (kStream) the window thread; the clip calls on
// the worker, the window thread or a library thread. A binding keeps no state of its own beyond
// what its library needs, so every call may come from any of those.
//
// Ownership: the bindings belong to DeviceAccess (RecorderBindings) and live as long as it does.
class RecorderBinding {
  public:
    virtual ~RecorderBinding() = default;

    // The DeviceType value that selects this family.
    virtual int Type() const = 0;
    // The family as the diagnostic lines name it, e.g. "1 (海康, HCNetSDK)".
    virtual const char* Name() const = 0;

    // ---- Libraries -----------------------------------------------------------------------
    // Start-up: initialises the library; no result is checked. notificationWindow is the
    // platform/WinMsg.h id of the window whose messages reach DeviceAccess::OnDeviceNotification.
    virtual void Init(uint32_t notificationWindow) = 0;
    // Shutdown, once. REQUIRES: not on one of the library's own threads.
    virtual void Cleanup() = 0;

    // ---- Channels ------------------------------------------------------------------------
    // The channel number handed to the live-view (or stream) call for the configured ChannelNo.
    virtual int LiveViewChannel(int channelNo) const = 0;
    // The channel number handed to the download-by-time call; none when the family has no clip
    // retrieval.
    virtual std::optional<int> ClipChannel(int channelNo) const = 0;

    // ---- Login ---------------------------------------------------------------------------
    // Opens (or, with LogonCompletesLater, starts) a login with the settings' address and
    // credentials; none on failure, after the diagnostic line.
    virtual std::optional<RecorderLogin> LogIn(const DeviceSettings& settings) = 0;
    // Ends a login this binding opened; how only matters where the family has two logouts.
    virtual void LogOut(int32_t handle, LogoutKind how) = 0;
    // Whether LogIn only starts the logon, whose outcome arrives as a notification: the request
    // that started it (user count 1) parks until then.
    virtual bool LogonCompletesLater() const { return false; }
    // The device check, without the shared login: the identity text when the family gets one at
    // once; none when it has none, when the check failed, or when the identity arrives later (as
    // the logon notification's).
    virtual std::optional<std::string> CheckDevice(const DeviceSettings& settings) = 0;

    // ---- Clock ---------------------------------------------------------------------------
    // A capture's clock setting right after its login, with the family's time rule for now.
    // True = set; false when it failed or the family does not set the clock there.
    virtual bool SetClockAfterLogin(int32_t handle, std::time_t now) = 0;
    // The clock setting on a successful logon notification. True = set.
    virtual bool SetClockOnLogon(int32_t /*logonId*/, std::time_t /*now*/) { return false; }

    // ---- Capture -------------------------------------------------------------------------
    virtual CaptureCourse Capture() const = 0;
    virtual LiveViewTraits LiveView() const { return {}; }
    // kLiveView: the live view of the configured channelNo into playWindow; none on failure.
    virtual std::optional<int32_t> StartLiveView(int32_t /*login*/, int /*channelNo*/,
                                                 uint32_t /*playWindow*/) {
        return std::nullopt;
    }
    // One picture from a live view (kLiveView) or a stream connection (kStream) into bmpPath.
    // True = a picture was written.
    virtual bool CapturePicture(int32_t view, const std::string& bmpPath) = 0;
    // kLiveView: the Debug line (ANSI) after failed attempt number attempt, read right after the
    // retry pause; empty for none.
    virtual std::string FailedCaptureLine(int /*attempt*/) { return {}; }
    // kStream: opens the receive connection of the configured channelNo on logonId ...
    virtual StreamConnection StartStream(int32_t /*logonId*/, int /*channelNo*/) { return {}; }
    // ... and starts decoding it. True = decoding.
    virtual bool PlayStream(int32_t /*connectionId*/) { return false; }

    // ---- Clips ---------------------------------------------------------------------------
    // How the end of a transfer is told (TimerPolledDownload, CallbackDownload or
    // NotifiedDownload); none when the family has no clip retrieval.
    virtual std::optional<PendingKind> ClipKind() const = 0;
    // Starts the download of span on login; the transfer handle, none on failure (nothing is
    // left running then). CallbackDownload reports to sink, which must outlive the transfer.
    virtual std::optional<int32_t> StartClip(int32_t /*login*/, const ClipSpan& /*span*/,
                                             ClipProgressSink* /*sink*/) {
        return std::nullopt;
    }
    // TimerPolledDownload: progress in percent (100 or more = finished); none when the query
    // failed.
    virtual std::optional<uint32_t> ClipPercent(int32_t /*transfer*/) { return std::nullopt; }
    // Ends a transfer StartClip started; allowed from the transfer's own progress callback.
    virtual void StopClip(int32_t /*transfer*/) {}

    // ---- Notifications -------------------------------------------------------------------
    // A window notification (code and status: low and high 16 bits of the message's first
    // parameter; param its second), decoded; none when it is not this library's or not one the
    // agent acts on. Window thread.
    virtual std::optional<DeviceEvent> DecodeNotification(uint16_t /*code*/, uint16_t /*status*/,
                                                          intptr_t /*param*/) const {
        return std::nullopt;
    }
};

}  // namespace kestrel
