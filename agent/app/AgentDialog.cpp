#include "agent/app/AgentDialog.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <cstdio>

#include "agent/app/AboutDialog.h"
#include "agent/app/AppIcon.h"
#include "agent/app/DialogUnits.h"
#include "agent/app/TipDialog.h"
#include "agent/config/SettingsFile.h"
#include "agent/config/SettingsKeys.h"
#include "agent/log/DailyLog.h"
#include "platform/Autostart.h"
#include "platform/Diagnostics.h"
#include "platform/Secrets.h"
#include "platform/CodePage.h"
#include "platform/GlobalHotKeys.h"
#include "platform/Paths.h"
#include "platform/QtWindowThread.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "platform/hostlink/WindowBus.h"

namespace kestrel {
namespace {

// Form texts live in the ANSI code page inside the agent; Qt widgets speak Unicode.
QString FromAnsi(const std::string& ansi) {
    return QString::fromStdString(CodePage::AnsiToUtf8(ansi));
}
std::string ToAnsi(const QString& text) {
    return CodePage::Utf8ToAnsi(text.toStdString());
}

// The folder of a file, ending with "/".
std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

enum class Kind { Label, Edit, Group, Button, DefaultButton, List, Static };

struct ControlSpec {
    int id;  // -1: no id (labels, the group box)
    Kind kind;
    const char* text;
    int x, y, width, height;
};

// Template 102 in template (and tab) order, in dialog units.
constexpr ControlSpec kControls[] = {
    {-1, Kind::Label, "服务器地址", 6, 6, 40, 9},
    {1006, Kind::Edit, "", 58, 4, 216, 13},
    {-1, Kind::Group, "设备信息", 4, 23, 273, 93},
    {-1, Kind::Label, "设备Code", 9, 39, 33, 8},
    {1003, Kind::Edit, "", 49, 36, 100, 13},
    {-1, Kind::Label, "设备地址", 9, 58, 33, 8},
    {1004, Kind::Edit, "", 49, 56, 75, 13},
    {-1, Kind::Label, "设备端口", 158, 59, 32, 8},
    {1005, Kind::Edit, "", 196, 56, 75, 13},
    {-1, Kind::Label, "用户名", 9, 78, 25, 8},
    {1007, Kind::Edit, "", 49, 76, 75, 13},
    {-1, Kind::Label, "密码", 158, 79, 25, 8},
    {1008, Kind::Edit, "", 196, 76, 75, 13},
    {-1, Kind::Label, "通道号", 9, 97, 32, 8},
    {1009, Kind::Edit, "", 49, 96, 75, 13},
    {-1, Kind::Label, "*通道号从1开始", 133, 98, 57, 8},
    {1010, Kind::DefaultButton, "保存配置", 57, 119, 44, 18},
    {1, Kind::Button, "退出程序", 189, 145, 44, 18},
    {-1, Kind::Label, "设备类型", 158, 39, 33, 8},
    {1011, Kind::List, "", 196, 36, 76, 56},
    {1012, Kind::Static, "", 116, 121, 56, 19},
    {1013, Kind::DefaultButton, "更新版本", 189, 119, 44, 18},
    {3, Kind::Button, "关于软件", 57, 145, 44, 18},
    {2, Kind::Button, "", 225, 147, 6, 15},
};

// The device types in their fixed list order: list position = DeviceType - 1.
const char* const kDeviceTypeNames[] = {"海康", "大华", "天地伟业", "Norvel"};

}  // namespace

AgentDialog::AgentDialog(const std::string& exePath, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      exePath_(exePath),
      iniPath_(Paths::ProfilePathFor(exePath)),
      prompts_(prompts),
      versionCheck_(iniPath_, FolderOf(exePath), prompts, DailyLog::Instance()),
      reporter_(settings_, hostLink_, TaskReporter::DefaultJpegPath()),
      windowThread_(std::make_unique<QtWindowThread>()) {
    setWindowTitle(QStringLiteral("QV_AGENT_SNAP"));
    setFont(DialogFont());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    BuildForm();
    windowThread_->SetTimerHandler([this](uint32_t id) { OnTimer(id); });
}

AgentDialog::~AgentDialog() {
    OnDestroy();
}

void AgentDialog::BuildForm() {
    DialogUnits du(font());
    setFixedSize(du.Size(282, 166));
    const auto digitsOnly = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (const ControlSpec& entry : kControls) {
        const QString text = QString::fromUtf8(entry.text);
        const QRect rect = du.Rect(entry.x, entry.y, entry.width, entry.height);
        QWidget* widget = nullptr;
        switch (entry.kind) {
            case Kind::Label:
            case Kind::Static: {
                auto* label = new QLabel(text, this);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case Kind::Group:
                widget = new QGroupBox(text, this);
                break;
            case Kind::Edit: {
                auto* edit = new QLineEdit(this);
                if (entry.id == 1003 || entry.id == 1005 || entry.id == 1009) {
                    edit->setValidator(digitsOnly);
                }
                if (entry.id == 1008) edit->setEchoMode(QLineEdit::Password);
                widget = edit;
                break;
            }
            case Kind::Button:
            case Kind::DefaultButton: {
                auto* button = new QPushButton(text, this);
                button->setAutoDefault(false);
                button->setDefault(entry.kind == Kind::DefaultButton && entry.id == 1010);
                widget = button;
                break;
            }
            case Kind::List: {
                deviceTypeCombo_ = new QComboBox(this);
                deviceTypeCombo_->setMaxVisibleItems(4);
                widget = deviceTypeCombo_;
                break;
            }
        }
        if (entry.kind == Kind::List) {
            // The template's height is the dropped-down list; the closed box is one line high.
            widget->setGeometry(rect.x(), rect.y(), rect.width(), du.Y(13));
        } else {
            widget->setGeometry(rect);
        }
        if (entry.kind == Kind::Group) widget->lower();
        if (entry.id != -1) {
            widget->setObjectName(QStringLiteral("control%1").arg(entry.id));
            controls_[entry.id] = widget;
        }
    }
    controls_[2]->hide();  // the cancel command's button is not visible

    auto button = [this](int id) { return static_cast<QPushButton*>(controls_.at(id)); };
    connect(button(1010), &QPushButton::clicked, this, &AgentDialog::SaveSettings);
    connect(button(1), &QPushButton::clicked, this, &AgentDialog::OnOK);
    connect(button(2), &QPushButton::clicked, this, &AgentDialog::OnCancel);
    connect(button(3), &QPushButton::clicked, this, [this] { ShowAbout(true); });
    connect(button(1013), &QPushButton::clicked, this,
            [this] { CheckVersion(VersionCheck::Mode::kButton); });
}

QWidget* AgentDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void AgentDialog::OnInitDialog() {
    // From here on the window exists for the host: its requests wait in the queue until the
    // worker starts.
    window_ = std::make_unique<DbusWindowService>(
        windowbus::kAgentWindowTitle, [this](uint32_t code, const QByteArray& data) {
            return pipeline_.OnCopyData(code, data.constData(), static_cast<size_t>(data.size()));
        });
    window_->SetShowHandler([this] { BringToFront(); });
    std::string error;
    if (!window_->Start(&error)) {
        DailyLog::Write(DailyLog::kError, "%s%s", Ansi("主窗口消息通道不可用:").c_str(),
                        CodePage::Utf8ToAnsi(error).c_str());
        Diagnostics::Say("the host program cannot reach this agent, no card swipe will arrive: " +
                         error);
    }

    // The window's "system menu" entry "关于 Kestrel(&A)..." is offered by contextMenuEvent.
    setWindowIcon(AppIcon());

    hotKeys_ = std::make_unique<GlobalHotKeys>();
    connect(hotKeys_.get(), &GlobalHotKeys::activated, this, &AgentDialog::OnHotKey);
    hotKeys_->Register(kHotKeyShowP, GlobalHotKeys::Key::P);  // failures are ignored
    hotKeys_->Register(kHotKeyShowF1, GlobalHotKeys::Key::F1);

    for (int i = 0; i < 4; ++i) {
        deviceTypeCombo_->insertItem(i, QString::fromUtf8(kDeviceTypeNames[i]));
    }
    LoadSettings();
    const int showWindow = SettingsFile::ReadShowWindow(iniPath_);
    banner_.Add("Kestrel " + std::string(keys::kAgentVersion) + " starting, process " +
                std::to_string(getpid()) + ", program " + exePath_);
    banner_.Add("settings file " + iniPath_ + ", code page " + CodePage::AnsiCodeSet());
    banner_.Add(StartBanner::SettingsLine(settings_.Snapshot(), showWindow));

    // What the family 3 notifications continue: every branch is set here, in one struct, before
    // the notification window exists. Snapshot branches go to the capture; the clip branches
    // (logonForDownload, transferEnded) belong to clip retrieval.
    clip_ = std::make_unique<ClipRetrieval>(
        settings_, device_, *windowThread_,
        [this](const AgentTask& task, int success) { reporter_.ReportTaskResult(task, success); });
    DeviceNotificationHandlers handlers;
    handlers.logonForCapture = [this](int32_t logonId, uint32_t key) {
        capture_.OnLogonForCapture(logonId, key);
    };
    handlers.recvReady = [this](int32_t logonId, uint16_t status) {
        capture_.OnRecvReady(logonId, status);
    };
    handlers.reportParkedCaptureFailed = [this](std::unique_ptr<PendingRequest> record) {
        capture_.ReportParkedCaptureFailed(std::move(record));
    };
    handlers.logonForDownload = [this](int32_t logonId, uint32_t key) {
        clip_->OnLogonForDownload(logonId, key);
    };
    handlers.transferEnded = [this](uint16_t code, int32_t transferId) {
        clip_->OnTransferEnded(code, transferId);
    };
    device_.SetNotificationHandlers(std::move(handlers));

    // The vendor libraries; their results are not checked: a library that failed shows up as
    // failing device operations.
    nvsWindow_ = std::make_unique<DeviceNotificationWindow>(
        *windowThread_, [this](uint16_t code, uint16_t status, intptr_t param) {
            device_.OnDeviceNotification(code, status, param);
        });
    device_.InitLibraries(nvsWindow_->WindowId());

    control(1012)->hide();  // the live-view area

    if (showWindow == 1) {
        std::string problem;
        if (!Autostart::Register(exePath_, &problem) && !problem.empty()) {
            DailyLog::Write(DailyLog::kWarning, "%s", Ansi(problem.c_str()).c_str());
        }
    } else {
        SaveSettings();
        windowThread_->StartTimer(kHideTimerId, 1);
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
    show();
}

void AgentDialog::StartUploadSpool() {
    UploadSpool::Limits limits;
    limits.maxFiles = static_cast<size_t>(SettingsFile::ReadSpoolMaxFiles(iniPath_));
    limits.maxBytes = static_cast<uint64_t>(SettingsFile::ReadSpoolMaxMB(iniPath_)) << 20;
    // Beside the program, like the settings and the log; no folder when that place is unknown.
    const std::string programDir = Paths::ModuleDirectory();
    spool_ = std::make_unique<UploadSpool>(programDir.empty() ? "" : programDir + "spool/", limits,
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

void AgentDialog::CheckVersion(VersionCheck::Mode mode) {
    if (destroyed_) return;
    if (versionCheck_.Start(mode, *windowThread_, [this] { setEnabled(true); })) {
        setEnabled(false);
    }
}

void AgentDialog::CheckProgramFolder(bool windowShows) {
    const std::string problem = SettingsFile::WriteProblem(iniPath_);
    if (problem.empty()) return;
    Diagnostics::Say(problem + ": settings, the daily log and updates cannot be saved");
    if (!windowShows) return;
    // After the start-up, so that the window is there under the box.
    QMetaObject::invokeMethod(
        this,
        [this] {
            prompts_.Inform("提示",
                            "程序目录或配置文件不可写,设置、日志和更新都无法保存:\n" + iniPath_,
                            UserPrompts::Icon::Information);
        },
        Qt::QueuedConnection);
}

void AgentDialog::OnDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // While the window thread waits below it serves no host call; a host calling now gets "no
    // such window" at once instead of waiting for its time-out.
    if (window_) window_->Stop();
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
    nvsWindow_.reset();  // no device notification runs after this point
    device_.ReleaseAllPending();
    device_.CleanupLibraries();
}

void AgentDialog::LoadSettings() {
    bool passwordUnopened = false;
    DeviceSettings loaded = SettingsFile::Load(iniPath_, &passwordUnopened);
    if (passwordUnopened) {
        DailyLog::Write(DailyLog::kWarning, "%s",
                        Ansi("设备密码无法解密(在其他电脑或用户下保存),请重新输入密码并保存配置")
                            .c_str());
        Diagnostics::Say("the stored DevicePwd cannot be opened: it was sealed by another user or "
                         "on another PC (key " + Secrets::KeyPath() +
                         "); type the password again and save, or write it in clear in " +
                         iniPath_);
    }
    settings_.Update([&loaded](DeviceSettings& live) { live = loaded; });
    static_cast<QLineEdit*>(control(1006))->setText(FromAnsi(loaded.ServerAddr));
    static_cast<QLineEdit*>(control(1003))->setText(FromAnsi(loaded.DeviceId));
    // A type outside 1..4 selects nothing and stays in the record as read.
    deviceTypeCombo_->setCurrentIndex(
        loaded.DeviceType >= 1 && loaded.DeviceType <= 4 ? loaded.DeviceType - 1 : -1);
    static_cast<QLineEdit*>(control(1004))->setText(FromAnsi(loaded.DeviceIp));
    static_cast<QLineEdit*>(control(1005))->setText(QString::number(loaded.DevicePort));
    static_cast<QLineEdit*>(control(1007))->setText(FromAnsi(loaded.DeviceUser));
    static_cast<QLineEdit*>(control(1008))->setText(FromAnsi(loaded.DevicePwd));
    static_cast<QLineEdit*>(control(1009))->setText(QString::number(loaded.ChannelNo));
}

SettingsFormValues AgentDialog::FormValues() const {
    auto text = [this](int id) { return ToAnsi(static_cast<QLineEdit*>(control(id))->text()); };
    SettingsFormValues form;
    form.serverAddr = text(1006);
    form.deviceId = text(1003);
    form.deviceTypeIndex = deviceTypeCombo_->currentIndex();
    form.deviceIp = text(1004);
    form.devicePort = text(1005);
    form.deviceUser = text(1007);
    form.devicePwd = text(1008);
    form.channelNo = text(1009);
    return form;
}

void AgentDialog::SaveSettings() {
    const SettingsFile::FormSave saved = SettingsFile::SaveForm(iniPath_, FormValues(), settings_);
    if (saved.code != kValid) {
        prompts_.Inform(kSettingsCheckCaption, SettingsCheckMessage(saved.code),
                        UserPrompts::Icon::None);
        return;
    }
    if (!saved.passwordSealed) {
        DailyLog::Write(DailyLog::kWarning, "%s", Ansi(kPasswordNotSealedMessage).c_str());
        if (isVisible()) {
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
        if (isVisible()) {
            prompts_.Inform(kSettingsCheckCaption, "配置无法保存:配置文件或程序目录不可写!",
                            UserPrompts::Icon::None);
            return;
        }
    }
    NotifyTray(kTrayDelete);
    hide();  // the tray icon "截图程序" appears while the window is hidden (hideEvent)
}

void AgentDialog::OnCancel() {
    NotifyTray(kTrayDelete);
    hide();
}

void AgentDialog::OnOK() {
    exiting_ = true;
    NotifyTray(kTrayDelete);
    emit exitRequested();
}

void AgentDialog::BringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void AgentDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    NotifyTray(kTrayDelete);
}

void AgentDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A hidden window is found again through its tray icon (the hot keys need X11 and keys no
    // other program holds). A hide the window manager makes (minimising) keeps the taskbar entry.
    if (!exiting_ && !destroyed_ && !event->spontaneous())
        NotifyTray(kTrayAdd, QStringLiteral("截图程序"));
}

void AgentDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnCancel();
}

void AgentDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("关于 Kestrel(&A)..."));
    if (menu.exec(event->globalPos()) == about) ShowAbout(false);
}

void AgentDialog::ShowAbout(bool fromButton) {
    AboutDialog about(this);
    if (fromButton) {
        about.versionText = QString::fromUtf8(keys::kAgentVersion) + QStringLiteral(" 版");
        about.dateText = releaseDate;
    }
    about.exec();
}

void AgentDialog::OnTimer(uint32_t id) {
    if (id == kHideTimerId) {
        windowThread_->StopTimer(kHideTimerId);
        hide();
    }
    if (id == remindTimerId_ && remindTimerId_ != 0) {
        windowThread_->StopTimer(remindTimerId_);
        TipDialog tip;
        tip.messageText = FromAnsi(remindText());
        // The modal loop keeps serving this window's host messages, notifications and timers.
        tip.exec();
        remindTimerId_ =
            windowThread_->StartTimer(
                kRemindTimerId, static_cast<int>(timing::Scaled(timing::kRemindRepeatMs).count()))
                ? kRemindTimerId
                : 0;
        return;
    }
    // Otherwise: the clip-download timers. Id 1 gets here too and matches no download.
    if (clip_) clip_->OnClipTimer(id);
}

void AgentDialog::ArmReminder(const std::string& ansiText) {
    windowThread_->Post([this, ansiText] {
        const int delay = static_cast<int>(timing::Scaled(timing::kRemindFirstDelayMs).count());
        if (windowThread_->StartTimer(kRemindTimerId, delay)) {
            remindTimerId_ = kRemindTimerId;
            std::lock_guard<std::mutex> lock(remindLock_);
            remindText_ = ansiText;
        } else {
            remindTimerId_ = 0;
        }
    });
}

void AgentDialog::CancelReminder() {
    windowThread_->Post([this] {
        if (remindTimerId_ != 0) windowThread_->StopTimer(remindTimerId_);
    });
}

std::string AgentDialog::remindText() const {
    std::lock_guard<std::mutex> lock(remindLock_);
    return remindText_;
}

void AgentDialog::OnHotKey(int id) {
    if (id == kHotKeyShowP || id == kHotKeyShowF1) show();
}

bool AgentDialog::NotifyTray(TrayOperation operation, const QString& tip) {
    if (operation == kTrayDelete) {
        if (!tray_) return false;
        tray_->hide();
        delete tray_;
        return true;
    }
    // Made and shown also when no notification area is there yet (a panel that starts after the
    // agent at login): Qt adds the icon once one appears.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(AppIcon(), this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger) OnTrayNotify(kLeftButtonUp);
                    if (reason == QSystemTrayIcon::Context) OnTrayNotify(kRightButtonUp);
                });
    }
    tray_->setToolTip(tip.left(63));
    tray_->show();
    return true;
}

bool AgentDialog::TrayIconShown() const {
    return tray_ && tray_->isVisible();
}

void AgentDialog::OnTrayNotify(int event) {
    if (event == kLeftButtonUp) {
        showNormal();
    } else if (event == kRightButtonUp) {
        QMenu menu(this);
        QAction* open = menu.addAction(QStringLiteral("打开主界面"));
        QAction* exit = menu.addAction(QStringLiteral("退出系统"));
        activateWindow();
        QAction* chosen = menu.exec(QCursor::pos());
        if (chosen == open) OnTrayCommand(kTrayOpenCommand);
        if (chosen == exit) OnTrayCommand(kTrayExitCommand);
    }
}

void AgentDialog::OnTrayCommand(int command) {
    if (command == kTrayExitCommand) {
        QMetaObject::invokeMethod(this, &AgentDialog::OnOK, Qt::QueuedConnection);
        NotifyTray(kTrayDelete);
    } else if (command == kTrayOpenCommand) {
        show();
    }
}

}  // namespace kestrel
