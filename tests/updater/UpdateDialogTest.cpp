// The update window offscreen: its look, how it ends, the download-failure message, About.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "agent/app/DialogUnits.h"
#include "platform/Paths.h"
#include "tests/app/AppTestMain.h"
#include "tests/support/RecordingPrompts.h"
#include "updater/AboutUpdateDialog.h"
#include "updater/UpdateDialog.h"

namespace kestrel {
namespace {

// Screenshots go beside the agent's: <build>/screenshots, or KESTREL_SCREENSHOT_DIR.
void Save(QWidget& widget, const QString& name) {
    // An empty or unset KESTREL_SCREENSHOT_DIR falls back to a path two levels above the module
    // directory, appended with no separator added; mkpath creates every missing level and also
    // succeeds when the folder already exists.
    QString dir = qEnvironmentVariable("KESTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QString::fromStdString(Paths::ModuleDirectory()) + "../../screenshots";
    QDir().mkpath(dir);
    // grab() renders the widget without it being on a visible screen; a null picture ends Save at
    // once through the ASSERT, while a failed save is only an EXPECT, so the calling test carries
    // on.
    QPixmap picture = widget.grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir + "/" + name));
}

class UpdateDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { test::GuiApp(); }
    // The dialogs send their message boxes to prompts_, and the tests read its boxes vector for
    // count, caption, text and icon; gtest builds a new fixture for each test, so each test starts
    // with no boxes.
    test::RecordingPrompts prompts_;
};

TEST_F(UpdateDialogTest, LooksLikeTemplate102AndStartsTheWorkerOnce) {
    int started = 0;
    // The lambda is the worker starter the dialog is given; counting its calls shows that building
    // and running the dialog starts the worker exactly once.
    UpdateDialog dialog(prompts_, [&] { ++started; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("更新进度"));
    const DialogUnits du(dialog.font());
    // DialogUnits turns dialog units into pixels from the dialog's font, so the expected sizes
    // follow whatever font the test machine uses.
    EXPECT_EQ(dialog.size(), du.Size(216, 52));
    EXPECT_EQ(dialog.progress()->geometry(), du.Rect(0, 8, 216, 23));
    // Busy: no range, so the bar moves and never shows a percentage.
    EXPECT_EQ(dialog.progress()->minimum(), 0);
    EXPECT_EQ(dialog.progress()->maximum(), 0);
    EXPECT_FALSE(dialog.progress()->isTextVisible());
    EXPECT_FALSE(dialog.windowIcon().isNull());

    // A zero-delay timer fires only once exec() has started its event loop, so the checks see the
    // shown dialog; without PostClose at the end, exec() would never return.
    QTimer::singleShot(0, [&] {
        for (const char* name : {"control1", "control2"}) {
            auto* button = dialog.findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->isVisible()) << name;
        }
        Save(dialog, "update-window.png");
        dialog.PostClose();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(prompts_.boxes.empty());
}

TEST_F(UpdateDialogTest, EnterEscapeAndTheCloseBoxEndItAtOnce) {
    struct Case {
        const char* how;
        std::function<void(QDialog&)> act;
        int result;
    };
    const Case cases[] = {
        {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
        {"close box", [](QDialog& d) { d.close(); }, QDialog::Rejected},
    };
    // Each case gets a new dialog, and its action is queued so that it reaches the running modal
    // loop: Enter gives Accepted, Escape and closing the window give Rejected.
    for (const Case& c : cases) {
        UpdateDialog dialog(prompts_, [] {});
        QTimer::singleShot(0, [&] { c.act(dialog); });
        EXPECT_EQ(dialog.exec(), c.result) << c.how;
    }
    EXPECT_TRUE(prompts_.boxes.empty());
}

TEST_F(UpdateDialogTest, ADownloadFailureShowsOneMessageThenCloses) {
    std::thread worker;
    // The starter only launches a thread and returns, so exec() runs while the failure is posted
    // from another thread.
    UpdateDialog dialog(prompts_, [&] {
        // As the worker does: post, never wait.
        worker = std::thread([&dialog] { dialog.PostDownloadFailed(); });
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // join() comes after exec(), so the thread has finished before the message is checked; a
    // std::thread still joinable when destroyed would end the program.
    worker.join();
    ASSERT_EQ(prompts_.boxes.size(), 1u);
    EXPECT_EQ(prompts_.boxes[0].caption, "提示");
    EXPECT_EQ(prompts_.boxes[0].text, "下载文件失败，请重新启动更新或者直接下载安装包！");
    EXPECT_EQ(prompts_.boxes[0].icon, UserPrompts::Icon::None);
}

TEST_F(UpdateDialogTest, TheAboutBoxWhileTheWorkerGoesOn) {
    // Atomic because the worker thread writes it while the GUI thread polls it.
    std::atomic<bool> workerDone{false};
    std::thread worker;
    UpdateDialog dialog(prompts_, [&] {
        worker = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            workerDone = true;
            dialog.PostClose();
        });
    });
    // The inner timer is queued before ShowAbout() is called, so it fires from the next event loop
    // that runs, by which time the About box exists as a child of the dialog.
    QTimer::singleShot(0, [&] {
        AboutUpdateDialog* about = nullptr;
        QTimer::singleShot(0, [&] {
            about = dialog.findChild<AboutUpdateDialog*>();
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 update"));
            const DialogUnits du(about->font());
            EXPECT_EQ(about->size(), du.Size(235, 55));
            bool versionShown = false;
            for (QLabel* label : about->findChildren<QLabel*>()) {
                versionShown = versionShown || label->text() == QStringLiteral("update 1.0 版");
            }
            EXPECT_TRUE(versionShown);
            Save(*about, "about-update.png");
            // The worker finishes while the box is open.
            for (int i = 0; i < 200 && !workerDone; ++i) QTest::qWait(5);
            EXPECT_TRUE(workerDone);
            QTest::keyClick(about, Qt::Key_Return);  // its default button: OK
        });
        dialog.ShowAbout();
    });
    // The worker's PostClose arrives while About is still open; the update window still ends with
    // Rejected once About has been closed with Enter.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    worker.join();
    EXPECT_TRUE(workerDone);
}

}  // namespace
}  // namespace kestrel
