#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/WindowThread.h"
#include "platform/linux/QueuedCalls.h"

namespace kestrel {

// WindowThread on the Qt GUI thread (the thread that constructs it): posting is a queued call
// into that thread, window timers are QTimers kept in a map by the agent's own id.
class DesktopWindowThread : public QObject, public WindowThread {
    Q_OBJECT
  public:
    explicit DesktopWindowThread(QObject* parent = nullptr);
    ~DesktopWindowThread() override;

    void Post(std::function<void()> task) override;
    bool StartTimer(uint32_t id, int periodMs) override;
    void StopTimer(uint32_t id) override;
    bool TimerActive(uint32_t id) const override;
    void SetTimerHandler(TimerHandler handler) override;

  private:
    QueuedCalls posted_{this};  // posting is a hand-off the thread sanitizer can see
    std::map<uint32_t, std::unique_ptr<QTimer>> timers_;
    TimerHandler handler_;
};

}  // namespace kestrel
