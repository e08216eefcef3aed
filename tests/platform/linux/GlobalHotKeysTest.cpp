// The global hot keys on a real X server (the test runs under Xvfb with the xcb platform): both
// keys are grabbed, a Ctrl+Alt+P typed through XTest reaches activated(), with
// NumLock on as well, and a key another client already holds is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "platform/linux/GlobalHotKeys.h"

// Xlib's macros (Status, None, ...) break Qt's headers, so it comes after them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace kestrel {
namespace {

class GlobalHotKeysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "hotkeys_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X server";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // Types the keys on the X server as a user would, from a second client.
    void Type(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
        }
        XFlush(display_);
    }

    static inline QApplication* app_ = nullptr;
    Display* display_ = nullptr;
};

TEST_F(GlobalHotKeysTest, BothKeysShowUpAsTheirIds) {
    GlobalHotKeys keys;
    ASSERT_TRUE(keys.Register(1001, GlobalHotKeys::Key::P));
    ASSERT_TRUE(keys.Register(1002, GlobalHotKeys::Key::F1));
    QSignalSpy spy(&keys, &GlobalHotKeys::activated);

    Type({XK_Control_L, XK_Alt_L, XK_p});
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 3000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1001);

    // Ctrl+Alt+F1 is grabbed too, but an X server's keymap usually binds it to the switch to
    // the first console, which acts before any grab; typing it here would leave the session.

    // With NumLock on, the grab of the lock-key variant still catches the key.
    Type({XK_Num_Lock});
    Type({XK_Control_L, XK_Alt_L, XK_p});
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, 3000));
    Type({XK_Num_Lock});

    // P without Ctrl+Alt is not ours.
    Type({XK_p});
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(GlobalHotKeysTest, KeyHeldByAnotherClientIsRefused) {
    // Another program grabs Ctrl+Alt+P first.
    const KeyCode p = XKeysymToKeycode(display_, XK_P);
    const Window root = DefaultRootWindow(display_);
    XGrabKey(display_, p, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);

    GlobalHotKeys keys;
    EXPECT_FALSE(keys.Register(1001, GlobalHotKeys::Key::P));
    EXPECT_TRUE(keys.Register(1002, GlobalHotKeys::Key::F1));

    // Once the other program lets go, nothing of the failed attempt is left behind: the key can
    // be grabbed by a new owner.
    XUngrabKey(display_, p, ControlMask | Mod1Mask, root);
    XSync(display_, False);
    GlobalHotKeys later;
    EXPECT_TRUE(later.Register(1001, GlobalHotKeys::Key::P));
}

}  // namespace
}  // namespace kestrel
