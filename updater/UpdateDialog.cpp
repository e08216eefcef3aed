#include "updater/UpdateDialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include "agent/app/AppIcon.h"
#include "agent/app/DialogUnits.h"
#include "platform/UserPrompts.h"
#include "updater/AboutUpdateDialog.h"
#include "updater/UpdateProcedure.h"

namespace kestrel {

UpdateDialog::UpdateDialog(UserPrompts& prompts, std::function<void()> startWorker, QWidget* parent)
    : QDialog(parent), prompts_(prompts), startWorker_(std::move(startWorker)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(DialogFont());
    // A top-level window of its own, so the desktop lists it as the updater's.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    const DialogUnits du(font());
    setFixedSize(du.Size(216, 52));

    // Buttons 1 and 2 carry OK and Cancel but are never shown.
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("control1"));
    ok->setGeometry(du.Rect(32, 38, 50, 14));
    ok->hide();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("control2"));
    cancel->setGeometry(du.Rect(125, 38, 50, 14));
    cancel->hide();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A busy bar: it moves all the time and never shows a percentage.
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("control1000"));
    progress_->setGeometry(du.Rect(0, 8, 216, 23));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
}

int UpdateDialog::exec() {
    if (startWorker_) startWorker_();
    return QDialog::exec();
}

void UpdateDialog::PostDownloadFailed() {
    QMetaObject::invokeMethod(this, &UpdateDialog::OnDownloadFailed, Qt::QueuedConnection);
}

void UpdateDialog::PostClose() {
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

void UpdateDialog::OnDownloadFailed() {
    prompts_.Inform(UpdateProcedure::kCaption, UpdateProcedure::kDownloadFailedText,
                    UserPrompts::Icon::None);
    PostClose();
}

void UpdateDialog::ShowAbout() {
    AboutUpdateDialog about(this);
    about.exec();
}

void UpdateDialog::keyPressEvent(QKeyEvent* event) {
    // The OK button is hidden, so Enter would find no default button to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject
}

void UpdateDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutEntry));
    if (menu.exec(event->globalPos()) == about) ShowAbout();
}

}  // namespace kestrel
