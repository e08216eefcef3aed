// Renders the agent's windows offscreen to PNG files so anyone can look at them:
// <build>/screenshots/{main-window,about,tip}.png, or KESTREL_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "agent/app/AboutDialog.h"
#include "agent/app/AgentDialog.h"
#include "agent/app/TipDialog.h"
#include "platform/Paths.h"
#include "tests/app/AppTestMain.h"
#include "tests/support/AgentSettings.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

QString ScreenshotDir() {
    QString dir = qEnvironmentVariable("KESTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QString::fromStdString(Paths::ModuleDirectory()) + "../../screenshots";
    QDir().mkpath(dir);
    return dir;
}

void Save(QWidget& widget, const QString& name) {
    widget.show();
    QPixmap picture = widget.grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(ScreenshotDir() + "/" + name));
    EXPECT_GT(picture.width(), 100);
}

TEST(ScreenshotTest, RendersTheWindows) {
    test::GuiApp();
    test::TempDir dir;
    test::WriteAgentSettings(dir.File("Kestrel.ini"));
    test::RecordingPrompts prompts;
    AgentDialog main(dir.File("Kestrel"), prompts);
    main.OnInitDialog();
    // The form takes input again once the start-up version check has had its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.run().versionCheck().Running(); }, 15000));
    Save(main, "main-window.png");

    AboutDialog about;
    about.versionText = "1.0.3 版";
    about.dateText = main.releaseDate;
    QTimer::singleShot(0, [&] {
        Save(about, "about.png");
        about.accept();
    });
    about.exec();

    TipDialog tip;
    tip.messageText = "您的账户即将到期，请及时联系管理员续费。";
    QTimer::singleShot(0, [&] {
        Save(tip, "tip.png");
        tip.reject();
    });
    tip.exec();
}

}  // namespace
}  // namespace kestrel
