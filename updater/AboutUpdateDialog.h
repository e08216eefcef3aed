#pragma once

#include <QDialog>

namespace kestrel {

// The updater's About box (template 100): the icon, "update 1.0 版", a line naming the program and
// an OK button.
class AboutUpdateDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kCaption = "关于 update";
    static constexpr const char* kVersionText = "update 1.0 版";
    static constexpr const char* kSecondLine = "Kestrel 程序更新";

    explicit AboutUpdateDialog(QWidget* parent = nullptr);
};

}  // namespace kestrel
