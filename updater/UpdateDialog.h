#pragma once

#include <QDialog>
#include <functional>

#include "updater/UpdateView.h"

class QProgressBar;

namespace kestrel {

class UserPrompts;

// The update window (template 102): caption "更新进度", a busy bar across its width, no visible
// buttons. Enter ends it as OK; Escape, the close box and a posted close end it as cancel, without
// a question. The context menu offers "关于 update(&A)...".
//
// Its initialisation starts the worker through startWorker, and it never waits for the worker:
// the worker reaches it only through UpdateView (queued to the GUI thread) and through message
// boxes owned by it. Everything else runs on the GUI thread.
class UpdateDialog : public QDialog, public UpdateView {
    Q_OBJECT
  public:
    static constexpr const char* kCaption = "更新进度";
    static constexpr const char* kAboutEntry = "关于 update(&A)...";

    UpdateDialog(UserPrompts& prompts, std::function<void()> startWorker,
                 QWidget* parent = nullptr);

    // Shows the window, starts the worker and runs until the window ends.
    int exec() override;

    void PostDownloadFailed() override;
    void PostClose() override;

    QProgressBar* progress() const { return progress_; }

    // The message of a failed download, then the window closes (on the GUI thread).
    void OnDownloadFailed();
    void ShowAbout();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    UserPrompts& prompts_;
    std::function<void()> startWorker_;
    QProgressBar* progress_;
};

}  // namespace kestrel
