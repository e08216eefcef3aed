#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kestrel {

// The reminder box (template 129): shows messageText, counts down from 10 in label 1017 before
// "确定" can be clicked, and closes itself after 3 hours (both delays from the timing table, so
// tests can scale them). The hidden "取消" button is enabled together with "确定".
class TipDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TipDialog(QWidget* parent = nullptr);

    QString messageText;  // set by the caller before exec()
    int countdown = 10;   // seconds left before the dialog may be closed with its button

    int exec() override;

    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* countdownLabel() const { return countdownLabel_; }
    QPlainTextEdit* messageEdit() const { return message_; }

  private:
    void OnCountdownTick();

    QPlainTextEdit* message_;
    QLabel* countdownLabel_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QTimer* countdownTimer_;
    QTimer* autoCloseTimer_;
};

}  // namespace kestrel
