/*
 * Shows message boxes and Yes/No questions from any thread. A call on the object's own thread
 * builds and runs a modal QMessageBox in place. A call from another thread hands the same work to
 * posted_ and blocks on answered_ until the answer arrives or shutdown begins. Unattended mode is
 * read from the environment once, at construction, and answers at once on stderr instead.
 * BeginShutdown makes later prompts return false and wakes every waiter.
 */
#include "platform/QtUserPrompts.h"

#include <strings.h>

#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrel {

QtUserPrompts::QtUserPrompts(QObject* parent) : QObject(parent) {
    const char* flag = std::getenv("KESTREL_UNATTENDED");
    // Any non-empty value other than "0" turns unattended mode on.
    unattended_ = flag != nullptr && *flag && std::string(flag) != "0";
    const char* answer = std::getenv("KESTREL_UNATTENDED_ANSWER");
    // Only "yes", in any letter case, answers Yes; unset or anything else answers No.
    unattendedYes_ = answer != nullptr && strcasecmp(answer, "yes") == 0;
}

void QtUserPrompts::Inform(const std::string& caption, const std::string& text, Icon icon) {
    if (QThread::currentThread() == thread()) {
        ShowHere(Kind::Inform, caption, text, icon);
    } else {
        ShowFromOtherThread(Kind::Inform, caption, text, icon);
    }
}

bool QtUserPrompts::AskYesNo(const std::string& caption, const std::string& text) {
    if (QThread::currentThread() == thread()) {
        return ShowHere(Kind::YesNo, caption, text, Icon::Question);
    }
    return ShowFromOtherThread(Kind::YesNo, caption, text, Icon::Question);
}

void QtUserPrompts::BeginShutdown() {
    shuttingDown_ = true;
    {
        // Taking and releasing the mutex before notifying means a waiter is either still before
        // its predicate check, where it sees shuttingDown_, or already waiting, where the notify
        // reaches it, so no wake-up is lost.
        std::lock_guard<std::mutex> lock(waitMutex_);
    }
    answered_.notify_all();
    // A box is rejected only from its own thread; its exec then returns a result other than Yes,
    // so the question answers false.
    if (QThread::currentThread() == thread() && openBox_) openBox_->reject();
}

bool QtUserPrompts::ShowHere(Kind kind, const std::string& caption, const std::string& text,
                             Icon icon) {
    if (shuttingDown_) return false;
    if (unattended_) {
        const bool answer = kind == Kind::Inform || unattendedYes_;
        const char* shown = kind == Kind::Inform ? "" : (answer ? " -> Yes" : " -> No");
        std::fprintf(stderr, "prompt: %s: %s%s\n", caption.c_str(), text.c_str(), shown);
        std::fflush(stderr);
        return answer;
    }
    QMessageBox box(owner_);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (icon) {
        case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
    }
    box.setStandardButtons(kind == Kind::YesNo ? QMessageBox::Yes | QMessageBox::No
                                               : QMessageBox::Ok);
    // Kept while exec runs so BeginShutdown can close the box.
    openBox_ = &box;
    int result = box.exec();
    openBox_ = nullptr;
    // An OK box returns true whichever way it was closed.
    return kind == Kind::YesNo ? result == QMessageBox::Yes : true;
}

bool QtUserPrompts::ShowFromOtherThread(Kind kind, const std::string& caption,
                                        const std::string& text, Icon icon) {
    struct Pending {
        bool done = false;
        bool answer = false;
    };
    // Shared so the posted task can still write its answer after a caller that gave up on shutdown
    // has returned.
    auto pending = std::make_shared<Pending>();
    posted_.Post([this, pending, kind, caption, text, icon] {
        bool answer = ShowHere(kind, caption, text, icon);
        // Written under the waiter's mutex so its predicate sees done and answer together.
        std::lock_guard<std::mutex> lock(waitMutex_);
        pending->answer = answer;
        pending->done = true;
        answered_.notify_all();
    });
    std::unique_lock<std::mutex> lock(waitMutex_);
    answered_.wait(lock, [&] { return pending->done || shuttingDown_.load(); });
    // Shutdown without an answer gives false.
    return pending->done && pending->answer;
}

}  // namespace kestrel
