/*
 * Shows the agent's message boxes and Yes/No questions with QMessageBox on the thread that owns
 * this QObject. Calls from other threads are handed to that thread through a queued call while the
 * caller waits on a condition variable. Both public prompts go to ShowHere, either directly or
 * through ShowFromOtherThread, which shares waitMutex_, answered_ and shuttingDown_ with
 * BeginShutdown. Once shutdown has begun, every later box is skipped and answers false, and a
 * waiting caller is released with false.
 */
#include "platform/linux/DesktopPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>
#include <memory>

namespace kestrel {
namespace {

// Qt's standard buttons read English unless a translation of Qt is installed; the agent's boxes
// are Chinese whatever the desktop has.
void ChineseButtons(QMessageBox& box) {
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } texts[] = {{QMessageBox::Ok, "确定"},
                 {QMessageBox::Yes, "是"},
                 {QMessageBox::No, "否"},
                 {QMessageBox::Cancel, "取消"}};
    for (const auto& entry : texts) {
        // box.button is null for a standard button the box lacks, so this must run after
        // setStandardButtons, and it changes only the buttons the box has.
        if (QAbstractButton* button = box.button(entry.button)) {
            button->setText(QString::fromUtf8(entry.text));
        }
    }
}

// A box with a short text is narrower than its caption, and the title bar then cuts the caption.
// The box is kept at least as wide as the caption plus the title bar's icon and buttons.
void FitCaption(QMessageBox& box) {
    auto* layout = qobject_cast<QGridLayout*>(box.layout());
    if (layout == nullptr) return;
    const int width = DesktopPrompts::MinimumWidthForCaption(box.windowTitle());
    // The spacer sits in a new row below all others and spans every column, so it widens the grid
    // to at least width without adding height.
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                    layout->rowCount(), 0, 1, layout->columnCount());
}

}  // namespace

int DesktopPrompts::MinimumWidthForCaption(const QString& caption) {
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    // Scales the caption's width in the title-bar font by 5/4 and adds 140 pixels; for a caption
    // 200 pixels wide this gives 200 * 5 / 4 + 140 = 390.
    return metrics.horizontalAdvance(caption) * 5 / 4 + 140;
}

DesktopPrompts::DesktopPrompts(QObject* parent) : QObject(parent) {}

void DesktopPrompts::Inform(const std::string& caption, const std::string& text, Icon icon) {
    // thread() is the thread this object lives on. A call made there runs the box directly,
    // because a queued call to the same thread could never run while that thread waits.
    if (QThread::currentThread() == thread()) {
        ShowHere(Kind::Inform, caption, text, icon);
    } else {
        ShowFromOtherThread(Kind::Inform, caption, text, icon);
    }
}

bool DesktopPrompts::AskYesNo(const std::string& caption, const std::string& text) {
    if (QThread::currentThread() == thread()) {
        return ShowHere(Kind::YesNo, caption, text, Icon::Question);
    }
    return ShowFromOtherThread(Kind::YesNo, caption, text, Icon::Question);
}

void DesktopPrompts::BeginShutdown() {
    shuttingDown_ = true;
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    // Taking and dropping waitMutex_ just before this notify means a waiter that read the flag as
    // false is already inside wait, so this wake-up is not lost.
    answered_.notify_all();
    // Only the owning thread may touch openBox_; rejecting makes the running exec() return, and
    // the answer then counts as No.
    if (QThread::currentThread() == thread() && openBox_) openBox_->reject();
}

// Returns false without showing anything once shutdown has begun; otherwise an Inform box answers
// true however it is closed.
bool DesktopPrompts::ShowHere(Kind kind, const std::string& caption, const std::string& text,
                              Icon icon) {
    if (shuttingDown_) return false;
    if (unattended_.on) return unattended_.Answer(kind == Kind::YesNo, caption, text);
    QMessageBox box(owner_);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (icon) {
        case Icon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    box.setStandardButtons(kind == Kind::YesNo ? QMessageBox::Yes | QMessageBox::No
                                               : QMessageBox::Ok);
    ChineseButtons(box);
    FitCaption(box);
    // Because the callback is queued to the box itself, it runs only once exec() has started its
    // event loop, so tests get a box that is already showing.
    if (boxOpened_)
        QMetaObject::invokeMethod(
            &box, [this, &box] { boxOpened_(box); }, Qt::QueuedConnection);
    // openBox_ is a QPointer to this stack box and is cleared again after exec, so BeginShutdown
    // never reaches a box that is gone.
    openBox_ = &box;
    int result = box.exec();
    openBox_ = nullptr;
    return kind == Kind::YesNo ? result == QMessageBox::Yes : true;
}

bool DesktopPrompts::ShowFromOtherThread(Kind kind, const std::string& caption,
                                         const std::string& text, Icon icon) {
    struct Pending {
        bool done = false;
        bool answer = false;
    };
    // Shared ownership keeps the answer slot alive for the posted call even when the waiter has
    // already returned because of shutdown.
    auto pending = std::make_shared<Pending>();
    posted_.Post([this, pending, kind, caption, text, icon] {
        bool answer = ShowHere(kind, caption, text, icon);
        // The answer is stored and signalled under waitMutex_, so the waiter's predicate reads
        // done and answer consistently.
        std::lock_guard<std::mutex> lock(waitMutex_);
        pending->answer = answer;
        pending->done = true;
        answered_.notify_all();
    });
    std::unique_lock<std::mutex> lock(waitMutex_);
    answered_.wait(lock, [&] { return pending->done || shuttingDown_.load(); });
    // A wait ended by shutdown before the box answered returns false.
    return pending->done && pending->answer;
}

}  // namespace kestrel
