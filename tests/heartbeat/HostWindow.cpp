// The host window on the session bus: a DbusWindowService on a connection of its own, so the
// agent's link (on the process's default session connection) reaches it as another program.
#include "tests/heartbeat/HostWindow.h"

#include <QByteArray>
#include <QDBusConnection>

#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"
#include "platform/linux/WindowBus.h"
#include "tests/pipeline/PipelineTestSupport.h"

namespace kestrel::test {

struct HostWindow::Parts {
    CopyDataHostLink link;
    std::unique_ptr<DbusWindowService> window;
};

HostWindow::HostWindow() {
    QtApp();  // before any bus connection
    parts_ = std::make_unique<Parts>();
}

HostWindow::~HostWindow() {
    Close();
}

bool HostWindow::Usable(std::string* why) const {
    if (QDBusConnection::sessionBus().isConnected()) return true;
    *why = "needs a session bus (run under dbus-run-session)";
    return false;
}

bool HostWindow::Open(Handler handler, std::string* error) {
    parts_->window = std::make_unique<DbusWindowService>(
        windowbus::kHostWindowTitle,
        [handler = std::move(handler)](uint32_t code, const QByteArray& data) {
            return handler(code, data.toStdString());
        },
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "heartbeat-host"));
    if (parts_->window->Start(error)) return true;
    parts_->window.reset();
    return false;
}

void HostWindow::Close() {
    parts_->window.reset();
}

HostLink& HostWindow::AgentLink() {
    return parts_->link;
}

}  // namespace kestrel::test
