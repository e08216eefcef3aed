/*
 * Builds the reminder box from template-unit geometry and runs it with two timers: a repeating
 * countdown tick that enables the buttons when the count reaches zero, and a single-shot timer
 * that accepts the dialog on its own. exec copies messageText and countdown into the controls on
 * each call, so the caller sets both before calling it, and it stops both timers once the modal
 * loop returns.
 */
#include "agent/app/TipDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "agent/app/AppIcon.h"
#include "agent/app/DialogUnits.h"
#include "platform/Timing.h"

namespace kestrel {

TipDialog::TipDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("提示"));
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // The layout is converted with the font just set, so the box and its controls grow or shrink
    // with that font.
    DialogUnits du(font());
    setFixedSize(du.Size(264, 98));

    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("control1018"));
    message_->setGeometry(du.Rect(35, 29, 200, 44));
    message_->setReadOnly(true);
    message_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    message_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    countdownLabel_ = new QLabel(QStringLiteral("Static"), this);
    countdownLabel_->setObjectName(QStringLiteral("control1017"));
    countdownLabel_->setGeometry(du.Rect(79, 74, 21, 15));

    ok_ = new QPushButton(QStringLiteral("确定"), this);
    ok_->setObjectName(QStringLiteral("control1"));
    ok_->setGeometry(du.Rect(106, 77, 50, 14));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("control2"));
    cancel_->setGeometry(du.Rect(207, 77, 50, 14));
    // Hidden, yet still connected to reject and enabled together with OK when the countdown ends.
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    countdownTimer_ = new QTimer(this);
    connect(countdownTimer_, &QTimer::timeout, this, &TipDialog::OnCountdownTick);
    autoCloseTimer_ = new QTimer(this);
    autoCloseTimer_->setSingleShot(true);
    connect(autoCloseTimer_, &QTimer::timeout, this, &QDialog::accept);
}

int TipDialog::exec() {
    countdownTimer_->start(timing::Scaled(timing::kTipCountdownTickMs));
    autoCloseTimer_->start(timing::Scaled(timing::kTipAutoCloseMs));
    // Both buttons stay disabled until the countdown reaches zero: with the default of 10 that is
    // ten ticks.
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    countdownLabel_->setText(QString::number(countdown));
    message_->setPlainText(messageText);
    message_->setFocus();
    QTextCursor cursor = message_->textCursor();
    cursor.clearSelection();
    message_->setTextCursor(cursor);
    message_->ensureCursorVisible();
    // Returns Accepted from OK or the auto-close timer, Rejected from the hidden cancel button,
    // Esc or the close box.
    int result = QDialog::exec();
    countdownTimer_->stop();
    autoCloseTimer_->stop();
    return result;
}

void TipDialog::OnCountdownTick() {
    --countdown;
    const QString text = QString::number(countdown);
    // The countdown ends only when the text is exactly "0": a count of 1 drops to 0 and enables
    // the buttons, while a count set to 0 or less never shows "0", so only the auto-close timer
    // ends the box.
    if (text != QLatin1String("0")) {
        countdownLabel_->setText(text);
        return;
    }
    countdownLabel_->clear();
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    countdownTimer_->stop();
}

}  // namespace kestrel
