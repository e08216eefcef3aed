// The pipeline tests' event loop on Linux: the Qt event loop of the main thread.
#include <QCoreApplication>
#include <QEventLoop>
#include <thread>

#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace kestrel::test {

// Hands back the QCoreApplication that already exists, or makes one on the first call; argc and
// argv are static so they stay valid for as long as the application object does.
QCoreApplication& QtApp() {
    static int argc = 1;
    static char name[] = "pipeline-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() != nullptr
                                       ? QCoreApplication::instance()
                                       : new QCoreApplication(argc, argv);
    return *app;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Makes sure an application object exists before processEvents is called.
    QtApp();
    // Each pump step handles pending events for at most 5 ms, then delivers posted events, then
    // sleeps 200 µs so that polling done() does not spin a core.
    return WaitPumping(done, std::chrono::milliseconds(timeoutMs), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

}  // namespace kestrel::test
