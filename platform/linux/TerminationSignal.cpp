#include "platform/linux/TerminationSignal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>

namespace kestrel {
namespace {

// Read by the handler, which may run on any thread: a lock-free atomic is safe there.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int) {
    char byte = 1;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    writeEnd_ = FileDescriptor(fds[0]);
    readEnd_ = FileDescriptor(fds[1]);
    g_writeFd = writeEnd_.get();
    notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (read(readEnd_.get(), buffer, sizeof buffer) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TerminationSignal::~TerminationSignal() {
    // This object goes at the end of the program, once its shutdown has run or is running: a
    // request that comes now has nothing left to ask for. Restoring the default action would let
    // it end the process in the middle of its last steps (a repeated SIGTERM from a service
    // manager), so from here on the requests are ignored.
    g_writeFd = -1;
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    // The descriptors close after this body, before QObject deletes the notifier.
}

}  // namespace kestrel
