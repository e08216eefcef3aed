// The pipeline tests' event loop on Linux: the Qt event loop of the main thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <thread>

#include "tests/pipeline/PipelineTestSupport.h"

namespace kestrel::test {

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
    QtApp();
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace kestrel::test
