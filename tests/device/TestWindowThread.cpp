// The window thread of the Linux build: Qt's, on the process's Qt application.
#include "tests/device/TestWindowThread.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/linux/DesktopWindowThread.h"
#include "tests/support/WaitUntil.h"

namespace kestrel::test {
namespace {

// Created on first use and kept for the process, as Qt wants one application per process.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "kestrel_device_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace

struct TestWindowThread::Parts {
    DesktopWindowThread thread;
};

TestWindowThread::TestWindowThread() {
    App();
    parts_ = std::make_unique<Parts>();
    thread_ = &parts_->thread;
}

TestWindowThread::~TestWindowThread() = default;

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
    App();
    const auto pumped = [&] {
        QCoreApplication::processEvents();
        return cond();
    };
    return WaitPumping(pumped, std::chrono::milliseconds(timeoutMs),
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace kestrel::test
