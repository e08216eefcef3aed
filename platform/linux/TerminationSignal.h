#pragma once

#include <QObject>

#include "platform/FileDescriptor.h"

class QSocketNotifier;

namespace kestrel {

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread, so that ending the process from
// outside (the updater, a service manager, Ctrl+C) runs the program's normal shutdown.
// One instance per process, living until the program ends: once it goes, the two signals are
// ignored.
class TerminationSignal : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

  signals:
    void terminationRequested();

  private:
    // The signal handler writes a byte to writeEnd_; the notifier watches readEnd_.
    FileDescriptor readEnd_;
    FileDescriptor writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrel
