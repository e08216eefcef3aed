#include "agent/app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrel {

QIcon DrawnIcon();

QIcon AppIcon() {
    // Installed, the package puts kestrel.svg into the icon theme (hicolor): the window, the
    // tray and the menu entry then show the same picture. Otherwise it is drawn here.
    return QIcon::fromTheme(QStringLiteral("kestrel"), DrawnIcon());
}

QIcon DrawnIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x1f, 0x5f, 0x9f));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // A lens: the agent takes pictures.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
        p.setBrush(QColor(0x1f, 0x5f, 0x9f));
        p.drawEllipse(QRectF(size * 0.35, size * 0.35, size * 0.3, size * 0.3));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace kestrel
