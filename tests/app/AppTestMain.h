#pragma once

#include <QApplication>

namespace kestrel::test {

// The QApplication of GUI tests, made once on first use (offscreen: the tests set
// QT_QPA_PLATFORM).
inline QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

}  // namespace kestrel::test
