#pragma once

#include <QFont>
#include <QRect>

namespace kestrel {

// Converts dialog-template units to pixels with the metrics of the dialog's font, as dialog
// templates are laid out: x * average character width / 4, y * character height / 8.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;
    int X(int units) const { return (units * baseX_ + 2) / 4; }
    int Y(int units) const { return (units * baseY_ + 4) / 8; }
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

  private:
    int baseX_;
    int baseY_;
};

// The dialogs' font: "宋体" 9 pt where installed, else the CJK font of the desktop at 9 pt.
QFont DialogFont();

}  // namespace kestrel
