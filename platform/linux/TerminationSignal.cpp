#include "platform/linux/TerminationSignal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace kestrel {
namespace {

int g_writeFd = -1;

void OnSignal(int) {
    char byte = 1;
    if (g_writeFd >= 0) {
        ssize_t ignored = write(g_writeFd, &byte, 1);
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
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    g_writeFd = -1;
    // The descriptors close after this body, before QObject deletes the notifier.
}

}  // namespace kestrel
