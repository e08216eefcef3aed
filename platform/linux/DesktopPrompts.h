#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/UnattendedPrompts.h"
#include "platform/UserPrompts.h"
#include "platform/linux/QueuedCalls.h"

class QMessageBox;

namespace kestrel {

// UserPrompts as Qt message boxes owned by a parent window, shown on the thread that constructed
// this object (the GUI thread). A call from another thread queues the box to the GUI thread and
// waits for its answer on a condition variable, so BeginShutdown can release the waiter even
// while the GUI thread is busy shutting down.
//
// Unattended mode (UnattendedPrompts: set from the environment, or by SetUnattended) shows
// nothing and answers each box at once.
class DesktopPrompts : public QObject, public UserPrompts {
    Q_OBJECT
  public:
    explicit DesktopPrompts(QObject* parent = nullptr);

    // The owner window of later boxes (may be null: the box is then an application box).
    void SetOwner(QWidget* owner) { owner_ = owner; }
    // Unattended mode on or off; yes is the answer of later Yes/No boxes.
    void SetUnattended(bool on, bool yes = false) { unattended_ = {on, yes}; }

    // Called with each box once it runs (tests look at it and close it).
    void SetBoxOpenedForTesting(std::function<void(QMessageBox&)> opened) {
        boxOpened_ = std::move(opened);
    }
    // Width a box keeps at least, so that its title bar shows the caption whole.
    static int MinimumWidthForCaption(const QString& caption);

    void Inform(const std::string& caption, const std::string& text, Icon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void BeginShutdown() override;

  private:
    enum class Kind { Inform, YesNo };
    // Runs a box on the GUI thread; returns true for OK / Yes.
    bool ShowHere(Kind kind, const std::string& caption, const std::string& text, Icon icon);
    bool ShowFromOtherThread(Kind kind, const std::string& caption, const std::string& text,
                             Icon icon);

    QPointer<QWidget> owner_;
    UnattendedPrompts unattended_ = UnattendedPrompts::FromEnvironment();
    std::atomic<bool> shuttingDown_{false};
    QueuedCalls posted_{this};  // boxes asked for on other threads
    std::mutex waitMutex_;
    std::condition_variable answered_;
    QPointer<QMessageBox> openBox_;  // GUI thread only
    std::function<void(QMessageBox&)> boxOpened_;
};

}  // namespace kestrel
