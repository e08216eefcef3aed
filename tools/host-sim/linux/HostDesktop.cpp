// host-sim's desktop on Linux: the windows are names on the D-Bus session bus.
#include "tools/host-sim/HostDesktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"
#include "platform/linux/WindowBus.h"

namespace kestrel::hostsim {
namespace {

// A pipe that turns a signal into an event: the handler writes to [1], and the Qt loop watches
// [0].
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // The handler only writes a byte; the exit itself happens in the event loop. With O_NONBLOCK,
    // a full pipe drops the byte instead of blocking the handler.
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

}  // namespace

struct HostDesktop::Impl {
    // argv[0] is skipped when present; argc 0 gives no arguments.
    Impl(int& argc, char** argv) : app(argc, argv), args(argv + (argc > 0 ? 1 : 0), argv + argc) {}

    QCoreApplication app;
    std::vector<std::string> args;  // as given: UTF-8 by host-sim's contract
    // Made once the application exists: the session bus connection wants one.
    CopyDataHostLink toAgent{windowbus::kAgentWindowTitle};
    // Null until OpenHostWindow succeeds; a set pointer is what marks the window as open.
    std::unique_ptr<DbusWindowService> window;
    std::unique_ptr<QSocketNotifier> stopNotifier;
};

HostDesktop::HostDesktop(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
    // Line buffering sends each printed line to a pipe or file at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // SIGINT and SIGTERM end the event loop normally, so the window's bus name is given back.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        impl_->stopNotifier =
            std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(impl_->stopNotifier.get(), &QSocketNotifier::activated, &impl_->app,
                         [] { QCoreApplication::exit(0); });
    }
}

HostDesktop::~HostDesktop() = default;

std::vector<std::string> HostDesktop::Arguments() const {
    return impl_->args;
}

bool HostDesktop::OpenHostWindow(RecordHandler handler, std::string* error) {
    if (impl_->window) return true;
    auto window = std::make_unique<DbusWindowService>(
        windowbus::kHostWindowTitle,
        [handler = std::move(handler)](uint32_t code, const QByteArray& data) {
            return handler(code, std::string_view(data.constData(), data.size()));
        });
    // A failed Start leaves window null, so a later call tries again.
    if (!window->Start(error)) return false;
    impl_->window = std::move(window);
    return true;
}

bool HostDesktop::SendToAgent(uint32_t code, std::string_view record, int* reply) {
    return impl_->toAgent.Call(code, record.data(), record.size(), reply);
}

std::string HostDesktop::AgentWindowName() const {
    return impl_->toAgent.BusName().toStdString();
}

void HostDesktop::Post(std::function<void()> fn) {
    // A zero-delay single shot runs once the current event has been handled.
    QTimer::singleShot(0, &impl_->app, std::move(fn));
}

bool HostDesktop::After(int ms, std::function<void()> fn) {
    // singleShot reports no failure, so this always returns true.
    QTimer::singleShot(ms, &impl_->app, std::move(fn));
    return true;
}

int HostDesktop::Run() {
    return QCoreApplication::exec();
}

void HostDesktop::Quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}

}  // namespace kestrel::hostsim
