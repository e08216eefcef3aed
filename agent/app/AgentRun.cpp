#include "agent/app/AgentRun.h"

#include <vector>

#include "agent/app/AgentView.h"
#include "agent/config/SettingsFile.h"
#include "agent/config/SettingsKeys.h"
#include "agent/log/DailyLog.h"
#include "platform/Autostart.h"
#include "platform/CodePage.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Secrets.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "platform/WindowThread.h"

namespace kestrel {
namespace {

// The device types in their fixed list order: list position = DeviceType - 1.
const std::vector<std::string> kDeviceTypeNames = {"海康", "大华", "天地伟业", "Norvel"};

}  // namespace

AgentRun::AgentRun(const std::string& exePath, AgentView& view, WindowThread& windowThread,
                   UserPrompts& prompts, HostLink& hostLink)
    : exePath_(exePath),
      iniPath_(Paths::ProfilePathFor(exePath)),
      view_(view),
      windowThread_(windowThread),
      prompts_(prompts),
      hostLink_(hostLink),
      versionCheck_(iniPath_, Paths::FolderOf(exePath), prompts, DailyLog::Instance()),
      reporter_(settings_, hostLink_, TaskReporter::DefaultJpegPath()),
      capture_(settings_, device_, prompts_,
               [this](const AgentTask& task, int success, bool pictureTaken) {
                   reporter_.ReportTaskResult(task, success, pictureTaken);
               }) {
    windowThread_.SetTimerHandler([this](uint32_t id) { OnTimer(id); });
}

AgentRun::~AgentRun() {
    ShutDown();
}

void AgentRun::StartUp() {
    // From here on the window exists for the host: its requests wait in the queue until the
    // worker starts.
    std::string error;
    if (!view_.OpenHostChannel(&error)) {
        DailyLog::Write(DailyLog::kError, "%s%s", Ansi("主窗口消息通道不可用:").c_str(),
                        CodePage::Utf8ToAnsi(error).c_str());
        Diagnostics::Say("the host program cannot reach this agent, no card swipe will arrive: " +
                         error);
    }

    view_.InitWindow();
    view_.RegisterHotKey(kHotKeyShowP, AgentView::HotKey::P);  // failures are ignored
    view_.RegisterHotKey(kHotKeyShowF1, AgentView::HotKey::F1);

    view_.SetDeviceTypeNames(kDeviceTypeNames);
    LoadSettings();
    const int showWindow = SettingsFile::ReadShowWindow(iniPath_);
    banner_.Add("Kestrel " + std::string(keys::kAgentVersion) + " starting, process " +
                std::to_string(Process::CurrentId()) + ", program " + exePath_);
    banner_.Add("settings file " + iniPath_ + ", code page " + CodePage::AnsiCodeSet());
    banner_.Add(StartBanner::SettingsLine(settings_.Snapshot(), showWindow));

    clip_ = std::make_unique<ClipRetrieval>(
        settings_, device_, windowThread_,
        [this](const AgentTask& task, int success) { reporter_.ReportTaskResult(task, success); });
    // The vendor libraries; their results are not checked: a library that failed shows up as
    // failing device operations. Their window notifications stay inside device access.
    notifications_ =
        std::make_unique<DeviceNotificationRoutes>(windowThread_, device_, capture_, *clip_);
    device_.InitLibraries(notifications_->WindowId());

    view_.HideLiveView();
    capture_.SetPlayWindow(view_.LiveViewWindow());

    if (showWindow == 1) {
        std::string problem;
        if (!Autostart::Register(exePath_, &problem) && !problem.empty()) {
            DailyLog::Write(DailyLog::kWarning, "%s", Ansi(problem.c_str()).c_str());
        }
    } else {
        SaveSettings();
        windowThread_.StartTimer(kHideTimerId, 1);
    }

    pipeline_.SetCaptureSnapshot([this](const AgentTask& task) { capture_.CaptureSnapshot(task); });
    pipeline_.SetRetrieveClip([this](const AgentTask& task) { clip_->RetrieveClip(task); });
    StartUploadSpool();
    banner_.Print();
    CheckProgramFolder(showWindow == 1);
    pipeline_.Start();
    HeartbeatHooks hooks;
    hooks.checkDevice = [this] { device_.CheckDevice(); };
    hooks.deviceSerial = [this] { return device_.DeviceSerial(); };
    hooks.armReminder = [this](std::string text) { ArmReminder(text); };
    hooks.cancelReminder = [this] { CancelReminder(); };
    hooks.retryUploads = [this] { retrier_->Kick(); };
    heartbeat_ = std::make_unique<Heartbeat>(hostLink_, settings_, iniPath_, exePath_, isNormal_,
                                             DailyLog::Instance(), std::move(hooks));
    heartbeat_->Start();
    DailyLog::Write(DailyLog::kDebug, "%s", Ansi("创建任务处理线程和心跳线程").c_str());
    CheckVersion(VersionCheck::Mode::kStartUp);
    view_.Show();
}

void AgentRun::StartUploadSpool() {
    UploadSpool::Limits limits;
    limits.maxFiles = static_cast<size_t>(SettingsFile::ReadSpoolMaxFiles(iniPath_));
    limits.maxBytes = static_cast<uint64_t>(SettingsFile::ReadSpoolMaxMB(iniPath_)) << 20;
    // Beside the program, like the settings and the log; no folder when that place is unknown.
    const std::string programDir = Paths::ModuleDirectory();
    spool_ = std::make_unique<UploadSpool>(
        programDir.empty() ? "" : Paths::SubFolder(programDir, "spool"), limits,
        DailyLog::Instance());
    const bool usable = spool_->Open();
    const UploadSpool::Stats stats = spool_->GetStats();
    DailyLog::Write(usable ? DailyLog::kDebug : DailyLog::kWarning,
                    Ansi("上传缓存%s:%zu个文件,%llu字节%s").c_str(),
                    CodePage::FileSystemToAnsi(spool_->Folder()).c_str(), stats.files,
                    static_cast<unsigned long long>(stats.bytes),
                    usable ? "" : Ansi(",目录不可用").c_str());
    banner_.Add("upload spool " + spool_->Folder() + ": " + std::to_string(stats.files) +
                " files, " + std::to_string(stats.bytes) + " bytes (limits " +
                std::to_string(limits.maxFiles) + " files, " +
                std::to_string(limits.maxBytes >> 20) + " MiB)" +
                (usable ? "" : "; the folder cannot be used, failed uploads are not kept"));

    retrier_ = std::make_unique<UploadRetrier>(*spool_, settings_, DailyLog::Instance());
    reporter_.SetSpool(spool_.get(), [this] { retrier_->Kick(); });
    retrier_->Start();
    retrier_->Kick();  // what an earlier run left goes out now
}

void AgentRun::CheckVersion(VersionCheck::Mode mode) {
    if (shutDown_) return;
    if (versionCheck_.Start(mode, windowThread_, [this] { view_.SetInputEnabled(true); })) {
        view_.SetInputEnabled(false);
    }
}

void AgentRun::CheckProgramFolder(bool windowShows) {
    const std::string problem = SettingsFile::WriteProblem(iniPath_);
    if (problem.empty()) return;
    Diagnostics::Say(problem + ": settings, the daily log and updates cannot be saved");
    if (!windowShows) return;
    // After the start-up, so that the window is there under the box.
    windowThread_.Post([this] {
        prompts_.Inform("提示", "程序目录或配置文件不可写,设置、日志和更新都无法保存:\n" + iniPath_,
                        UserPrompts::Icon::Information);
    });
}

void AgentRun::ShutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    // While the window thread waits below it serves no host call; a host calling now gets "no
    // such window" at once instead of waiting for its time-out.
    view_.CloseHostChannel();
    prompts_.BeginShutdown();  // a worker waiting on a message box must not hold up the stop
    capture_.BeginShutdown();  // nor one waiting for a parked capture this thread would continue
    versionCheck_.Stop();      // a check in progress ends at once; its outcome is dropped
    if (heartbeat_) heartbeat_->SignalStop();
    reporter_.BeginShutdown();             // an upload to a slow server must not hold up the stop
    if (retrier_) retrier_->SignalStop();  // a retry ends within the client's stop grace
    pipeline_.StopWorker();
    if (heartbeat_) heartbeat_->Join();
    if (retrier_) retrier_->Stop();  // the spool stays on disk for the next start
    pipeline_.DropQueued();
    notifications_.reset();  // no device notification runs after this point
    device_.ReleaseAllPending();
    device_.CleanupLibraries();
}

int AgentRun::OnCopyData(uint32_t code, const void* data, size_t size) {
    return pipeline_.OnCopyData(code, data, size);
}

void AgentRun::LoadSettings() {
    bool passwordUnopened = false;
    DeviceSettings loaded = SettingsFile::Load(iniPath_, &passwordUnopened);
    if (passwordUnopened) {
        DailyLog::Write(
            DailyLog::kWarning, "%s",
            Ansi("设备密码无法解密(在其他电脑或用户下保存),请重新输入密码并保存配置").c_str());
        Diagnostics::Say(
            "the stored DevicePwd cannot be opened: it was sealed by another user or "
            "on another PC (key " +
            Secrets::KeyPath() + "); type the password again and save, or write it in clear in " +
            iniPath_);
    }
    settings_.Update([&loaded](DeviceSettings& live) { live = loaded; });
    view_.ShowSettings(loaded);
}

void AgentRun::SaveSettings() {
    const SettingsFile::FormSave saved =
        SettingsFile::SaveForm(iniPath_, view_.FormValues(), settings_);
    if (saved.code != kValid) {
        prompts_.Inform(kSettingsCheckCaption, SettingsCheckMessage(saved.code),
                        UserPrompts::Icon::None);
        return;
    }
    if (!saved.passwordSealed) {
        DailyLog::Write(DailyLog::kWarning, "%s", Ansi(kPasswordNotSealedMessage).c_str());
        if (view_.IsShown()) {
            prompts_.Inform(kSettingsCheckCaption, kPasswordNotSealedMessage,
                            UserPrompts::Icon::None);
        }
    }
    if (!saved.written) {
        // The values stay live in memory; the window stays open so that nobody takes the hide
        // for a good save.
        const std::string problem = SettingsFile::WriteProblem(iniPath_);
        Diagnostics::Say("settings not saved to " + iniPath_ + ": " +
                         (problem.empty() ? "a write failed" : problem));
        if (view_.IsShown()) {
            prompts_.Inform(kSettingsCheckCaption, "配置无法保存:配置文件或程序目录不可写!",
                            UserPrompts::Icon::None);
            return;
        }
    }
    view_.DeleteTrayIcon();
    view_.Hide();
}

void AgentRun::OnTimer(uint32_t id) {
    if (id == kHideTimerId) {
        windowThread_.StopTimer(kHideTimerId);
        view_.Hide();
    }
    if (id == remindTimerId_ && remindTimerId_ != 0) {
        windowThread_.StopTimer(remindTimerId_);
        // The modal loop keeps serving this window's host messages, notifications and timers.
        view_.ShowReminder(remindText());
        remindTimerId_ =
            windowThread_.StartTimer(
                kRemindTimerId, static_cast<int>(timing::Scaled(timing::kRemindRepeatMs).count()))
                ? kRemindTimerId
                : 0;
        return;
    }
    // Otherwise: the clip-download timers. Id 1 gets here too and matches no download.
    if (clip_) clip_->OnClipTimer(id);
}

void AgentRun::OnHotKey(int id) {
    if (id == kHotKeyShowP || id == kHotKeyShowF1) view_.Show();
}

void AgentRun::ArmReminder(const std::string& ansiText) {
    windowThread_.Post([this, ansiText] {
        const int delay = static_cast<int>(timing::Scaled(timing::kRemindFirstDelayMs).count());
        if (windowThread_.StartTimer(kRemindTimerId, delay)) {
            remindTimerId_ = kRemindTimerId;
            std::lock_guard<std::mutex> lock(remindLock_);
            remindText_ = ansiText;
        } else {
            remindTimerId_ = 0;
        }
    });
}

void AgentRun::CancelReminder() {
    windowThread_.Post([this] {
        if (remindTimerId_ != 0) windowThread_.StopTimer(remindTimerId_);
    });
}

std::string AgentRun::remindText() const {
    std::lock_guard<std::mutex> lock(remindLock_);
    return remindText_;
}

}  // namespace kestrel
