/*
 * Builds a fixed-size About box from dialog-unit coordinates: two caption labels and two value
 * labels that start empty. exec copies versionText and dateText into the value labels each time it
 * runs, so callers assign those public strings before calling exec.
 */
#include "agent/app/AboutDialog.h"

#include <QLabel>

#include "agent/app/DialogUnits.h"

namespace kestrel {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于软件"));
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    // DialogUnits measures the font set just above, so the box's pixel size follows that font;
    // setFont must come before this.
    setFixedSize(du.Size(241, 77));

    auto label = [this, &du](const QString& text, int id, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        // Each label is named control<id>, e.g. control1019 for the version value; both captions
        // get control-1.
        l->setObjectName(QStringLiteral("control%1").arg(id));
        l->setGeometry(du.Rect(x, y, w, h));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    label(QStringLiteral("当前版本："), -1, 31, 17, 46, 21);
    versionLabel_ = label(QString(), 1019, 91, 17, 119, 21);
    label(QStringLiteral("更新日期："), -1, 32, 43, 46, 21);
    dateLabel_ = label(QString(), 1020, 89, 43, 119, 21);
}

int AboutDialog::exec() {
    // The texts are applied here, not in the constructor, so assignments made after construction
    // still show.
    versionLabel_->setText(versionText);
    dateLabel_->setText(dateText);
    return QDialog::exec();
}

}  // namespace kestrel
