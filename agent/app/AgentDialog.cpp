/*
 * Builds the agent's main window from the kControls table laid out in dialog units, records
 * widgets by template id, and implements AgentView so that AgentRun drives the form, the host
 * channel, hot keys and reminders. Buttons forward to run_ (save, version check) or to OnOK,
 * OnCancel and ShowAbout. Showing and hiding are paired with the tray icon: showing deletes it,
 * and a hide the program makes adds it unless the agent is exiting or shutting down. Form texts
 * pass between the ANSI code page and Qt's Unicode through FromAnsi and ToAnsi.
 */
#include "agent/app/AgentDialog.h"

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

#include "agent/app/AboutDialog.h"
#include "agent/app/AppIcon.h"
#include "agent/app/DialogUnits.h"
#include "agent/app/TipDialog.h"
#include "agent/config/SettingsKeys.h"
#include "platform/CodePage.h"
#include "platform/UserPrompts.h"
#include "platform/linux/DesktopWindowThread.h"
#include "platform/linux/GlobalHotKeys.h"
#include "platform/linux/WindowBus.h"

namespace kestrel {
namespace {

// Form texts live in the ANSI code page inside the agent; Qt widgets speak Unicode.
QString FromAnsi(const std::string& ansi) {
    // QString::fromStdString reads UTF-8, so the ANSI bytes are converted to UTF-8 first.
    return QString::fromStdString(CodePage::AnsiToUtf8(ansi));
}
std::string ToAnsi(const QString& text) {
    return CodePage::Utf8ToAnsi(text.toStdString());
}

// Chooses the widget class: Label and Static become QLabel, Edit QLineEdit, Group QGroupBox,
// Button and DefaultButton QPushButton, List the QComboBox.
enum class Kind { Label, Edit, Group, Button, DefaultButton, List, Static };

// One row of kControls; the rectangle is in dialog units and is converted to pixels by
// DialogUnits::Rect in BuildForm.
struct ControlSpec {
    int id;  // -1: no id (labels, the group box)
    Kind kind;
    const char* text;
    int x, y, width, height;
};

// Template 102 in template (and tab) order, in dialog units: agent/app/win32/Kestrel.rc holds
// the same template for the Win32 window.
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
    // Enter presses "保存配置" only, as in the Win32 window's template: "更新版本" asks the server
    // and may hand the agent over to the updater, which no stray Enter should start.
    {1013, Kind::Button, "更新版本", 189, 119, 44, 18},
    {3, Kind::Button, "关于软件", 57, 145, 44, 18},
    {2, Kind::Button, "", 225, 147, 6, 15},
};

}  // namespace

// run_ takes references to hostLink_ and *windowThread_, which are declared before it and so exist
// when it is built. Nothing starts here; OnInitDialog starts the run.
AgentDialog::AgentDialog(const std::string& exePath, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      windowThread_(std::make_unique<DesktopWindowThread>()),
      run_(exePath, *this, *windowThread_, prompts, hostLink_) {
    setWindowTitle(QStringLiteral("QV_AGENT_SNAP"));
    setFont(DialogFont());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Runs after setFont, so the dialog units in BuildForm are measured against the dialog font.
    BuildForm();
}

// AgentRun::ShutDown returns at once once it has run, so an earlier OnDestroy from the application
// makes this call harmless.
AgentDialog::~AgentDialog() {
    OnDestroy();
}

void AgentDialog::BuildForm() {
    DialogUnits du(font());
    setFixedSize(du.Size(282, 166));
    // One digits-only validator, parented to the dialog, is shared by the three numeric edits; it
    // accepts only digits, including the empty text.
    const auto digitsOnly = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (const ControlSpec& entry : kControls) {
        // Table texts are UTF-8 literals, unlike the ANSI form values loaded later.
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
                // Ids 1003, 1005 and 1009 take digits only.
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
                // Auto-default is off on every button, so focus never makes a button the default;
                // only the DefaultButton row (1010) reacts to Enter.
                button->setAutoDefault(false);
                button->setDefault(entry.kind == Kind::DefaultButton);
                widget = button;
                break;
            }
            case Kind::List: {
                // The table has one List row, so deviceTypeCombo_ is assigned once.
                deviceTypeCombo_ = new QComboBox(this);
                // Four rows match the four names AgentRun supplies.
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
        // lower puts the group box beneath every sibling, so it never covers the labels and edits
        // placed inside its frame.
        if (entry.kind == Kind::Group) widget->lower();
        if (entry.id != -1) {
            widget->setObjectName(QStringLiteral("control%1").arg(entry.id));
            // Only rows with an id are recorded; the map does not own the widgets, the dialog
            // parent does.
            controls_[entry.id] = widget;
        }
    }
    // Button 2 is the last table row, so it exists here; hidden, it still carries the OnCancel
    // connection below.
    controls_[2]->hide();  // the cancel command's button is not visible

    // Assumes the id names a button; at() throws for an id missing from controls_.
    auto button = [this](int id) { return static_cast<QPushButton*>(controls_.at(id)); };
    connect(button(1010), &QPushButton::clicked, this, [this] { run_.SaveSettings(); });
    connect(button(1), &QPushButton::clicked, this, &AgentDialog::OnOK);
    connect(button(2), &QPushButton::clicked, this, &AgentDialog::OnCancel);
    connect(button(3), &QPushButton::clicked, this, [this] { ShowAbout(true); });
    connect(button(1013), &QPushButton::clicked, this,
            [this] { run_.CheckVersion(VersionCheck::Mode::kButton); });
}

// Returns nullptr for an id not in the table; labels without an id are never in controls_.
QWidget* AgentDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Each message arriving over the session bus passes its code and bytes to run_.OnCopyData, and
// that int result goes back to the service. Show requests bring the window to the front. The
// result of Start, with its error text, is the result here.
bool AgentDialog::OpenHostChannel(std::string* error) {
    window_ = std::make_unique<DbusWindowService>(
        windowbus::kAgentWindowTitle, [this](uint32_t code, const QByteArray& data) {
            return run_.OnCopyData(code, data.constData(), static_cast<size_t>(data.size()));
        });
    window_->SetShowHandler([this] { BringToFront(); });
    return window_->Start(error);
}

void AgentDialog::CloseHostChannel() {
    // Does nothing when the channel was never opened.
    if (window_) window_->Stop();
}

void AgentDialog::InitWindow() {
    // The window's "system menu" entry "关于 Kestrel(&A)..." is offered by contextMenuEvent.
    setWindowIcon(AppIcon());
}

// GlobalHotKeys is made on the first registration and its activated signal connected once; later
// calls reuse it. Any key other than HotKey::P registers F1.
bool AgentDialog::RegisterHotKey(int id, HotKey key) {
    if (!hotKeys_) {
        hotKeys_ = std::make_unique<GlobalHotKeys>();
        connect(hotKeys_.get(), &GlobalHotKeys::activated, this,
                [this](int activated) { run_.OnHotKey(activated); });
    }
    return hotKeys_->Register(id,
                              key == HotKey::P ? GlobalHotKeys::Key::P : GlobalHotKeys::Key::F1);
}

// Names are inserted in order, so index i corresponds to DeviceType i+1, as ShowSettings and
// FormValues assume. They are read as UTF-8, not through FromAnsi.
void AgentDialog::SetDeviceTypeNames(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        deviceTypeCombo_->insertItem(static_cast<int>(i), QString::fromStdString(names[i]));
    }
}

void AgentDialog::HideLiveView() {
    control(1012)->hide();
}

void AgentDialog::ShowReminder(const std::string& ansiText) {
    // Runs modally on the stack; it returns when the tip is closed.
    TipDialog tip;
    tip.messageText = FromAnsi(ansiText);
    tip.exec();
}

// For example, DeviceType 2 selects list index 1. Port and channel are shown as decimal text.
void AgentDialog::ShowSettings(const DeviceSettings& loaded) {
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

// Texts go back to ANSI. Port and channel stay text, for SaveForm to check. deviceTypeIndex is -1
// when no type is selected.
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

void AgentDialog::OnCancel() {
    // Deleting first means the hideEvent caused by hide() makes a fresh icon with the tooltip
    // "截图程序".
    NotifyTray(kTrayDelete);
    hide();
}

void AgentDialog::OnOK() {
    // Set before anything hides the window, so hideEvent adds no tray icon; the application reacts
    // to exitRequested.
    exiting_ = true;
    NotifyTray(kTrayDelete);
    emit exitRequested();
}

void AgentDialog::BringToFront() {
    // showNormal also restores a minimised window, not only a hidden one.
    showNormal();
    raise();
    activateWindow();
}

void AgentDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The icon goes whenever the window shows, so it exists only while the window is hidden.
    NotifyTray(kTrayDelete);
}

void AgentDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A hidden window is found again through its tray icon (the hot keys need X11 and keys no
    // other program holds). A hide the window manager makes (minimising) keeps the taskbar entry.
    if (!exiting_ && !run_.ShutDownStarted() && !event->spontaneous())
        NotifyTray(kTrayAdd, QStringLiteral("截图程序"));
}

void AgentDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the close keeps the dialog alive; OnCancel hides it instead.
    event->ignore();
    OnCancel();
}

void AgentDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("关于 Kestrel(&A)..."));
    // exec returns nullptr when the menu is dismissed, which matches no action.
    if (menu.exec(event->globalPos()) == about) ShowAbout(false);
}

// From the context menu (fromButton false), versionText and dateText are never assigned, so the
// value labels stay empty.
void AgentDialog::ShowAbout(bool fromButton) {
    AboutDialog about(this);
    if (fromButton) {
        // The version string followed by " 版".
        about.versionText = QString::fromUtf8(keys::kAgentVersion) + QStringLiteral(" 版");
        about.dateText = releaseDate;
    }
    about.exec();
}

bool AgentDialog::NotifyTray(TrayOperation operation, const QString& tip) {
    if (operation == kTrayDelete) {
        // Without an icon the delete reports false. Because tray_ is a QPointer, it reads as null
        // after the delete, so later calls make a new icon.
        if (!tray_) return false;
        tray_->hide();
        delete tray_;
        return true;
    }
    // Made and shown also when no notification area is there yet (a panel that starts after the
    // agent at login): Qt adds the icon once one appears.
    if (!tray_) {
        // Parented to the dialog, so a remaining icon is destroyed with the window.
        tray_ = new QSystemTrayIcon(AppIcon(), this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Left click (Trigger) and context-menu requests are turned into kLeftButtonUp
                    // and kRightButtonUp for OnTrayNotify; other reasons are ignored.
                    if (reason == QSystemTrayIcon::Trigger) OnTrayNotify(kLeftButtonUp);
                    if (reason == QSystemTrayIcon::Context) OnTrayNotify(kRightButtonUp);
                });
    }
    // The tooltip keeps at most 63 characters; a 70-character tip shows its first 63.
    tray_->setToolTip(tip.left(63));
    tray_->show();
    return true;
}

bool AgentDialog::TrayIconShown() const {
    // False both when no icon exists and when it is hidden.
    return tray_ && tray_->isVisible();
}

void AgentDialog::OnTrayNotify(int event) {
    if (event == kLeftButtonUp) {
        // showEvent then removes the tray icon.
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
        // Queued, OnOK runs on a later pass of the event loop, after this menu handling has
        // returned; the icon is removed at once.
        QMetaObject::invokeMethod(this, &AgentDialog::OnOK, Qt::QueuedConnection);
        NotifyTray(kTrayDelete);
    } else if (command == kTrayOpenCommand) {
        // show() triggers showEvent, which removes the icon.
        show();
    }
}

}  // namespace kestrel
