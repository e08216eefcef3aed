/*
 * Builds the updater's fixed-size About box, with every position given in dialog units of the
 * dialog's own font so the layout scales with it. It shows the program icon, two plain-text lines
 * and a default OK button that accepts the dialog.
 */
#include "updater/AboutUpdateDialog.h"

#include <QLabel>
#include <QPushButton>

#include "agent/app/AppIcon.h"
#include "agent/app/DialogUnits.h"

namespace kestrel {

AboutUpdateDialog::AboutUpdateDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Built after setFont(), so these units follow the dialog font and not the parent's.
    const DialogUnits du(font());
    setFixedSize(du.Size(235, 55));

    auto* icon = new QLabel(this);
    const QRect iconRect = du.Rect(11, 17, 20, 20);
    icon->setGeometry(iconRect);
    // The pixmap is square and uses the smaller side of the icon's rectangle.
    icon->setPixmap(AppIcon().pixmap(qMin(iconRect.width(), iconRect.height())));

    // Each label is parented to the dialog, which owns and deletes it. Plain text keeps the fixed
    // strings from being read as rich text.
    auto text = [this, &du](const char* line, int x, int y, int w, int h) {
        auto* label = new QLabel(QString::fromUtf8(line), this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(du.Rect(x, y, w, h));
        return label;
    };
    text(kVersionText, 40, 10, 119, 8)->setObjectName(QStringLiteral("versionText"));
    text(kSecondLine, 40, 25, 119, 8);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("control1"));
    ok->setGeometry(du.Rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace kestrel
