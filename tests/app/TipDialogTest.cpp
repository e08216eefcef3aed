/*
 * Checks TipDialog's timed behaviour with timing::SetScale speeding up its clock, so a ten-second
 * countdown and a three-hour self-close finish in milliseconds. Each test gets the shared GUI
 * application first, and TearDown restores scale 1 for later tests.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "agent/app/TipDialog.h"
#include "platform/Timing.h"
#include "tests/app/AppTestMain.h"

namespace kestrel {
namespace {

class TipDialogTest : public ::testing::Test {
  protected:
    TipDialogTest() { test::GuiApp(); }
    void TearDown() override { timing::SetScale(1); }
};

TEST_F(TipDialogTest, CountsDownBeforeOkCanBeClicked) {
    timing::SetScale(20);  // a 50 ms second
    TipDialog tip;
    tip.messageText = "请及时续费";
    QStringList labels;
    bool enabledEarly = false;
    // Polls every 5 ms, faster than the 50 ms tick, so each countdown value is recorded once and
    // in order; OK is clicked only after the label empties, which is what ends exec.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const QString text = tip.countdownLabel()->text();
        if (labels.isEmpty() || labels.back() != text) labels << text;
        if (!text.isEmpty() && tip.okButton()->isEnabled()) enabledEarly = true;
        if (text.isEmpty() && tip.okButton()->isEnabled()) tip.okButton()->click();
    });
    probe.start(5);
    int result = tip.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(enabledEarly);
    EXPECT_EQ(labels, QStringList({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1", ""}));
    EXPECT_TRUE(tip.cancelButton()->isEnabled());
    EXPECT_FALSE(tip.cancelButton()->isVisible());
    EXPECT_EQ(tip.messageEdit()->toPlainText(), "请及时续费");
    EXPECT_TRUE(tip.messageEdit()->isReadOnly());
}

TEST_F(TipDialogTest, ClosesItselfAfterThreeHours) {
    timing::SetScale(10800000.0 / 50);  // three hours in 50 ms
    TipDialog tip;
    tip.messageText = "x";
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(tip.exec(), QDialog::Accepted);
    // Well under the real three hours: exec returned through the dialog's own timer, with no
    // click.
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace kestrel
