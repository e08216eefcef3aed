#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace kestrel {

// The About box (template 100): two captions and two value labels, no button; closed with Esc or
// its close box. The caller sets the values before running it.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QString versionText;  // label 1019
    QString dateText;     // label 1020

    int exec() override;

  private:
    QLabel* versionLabel_;
    QLabel* dateLabel_;
};

}  // namespace kestrel
