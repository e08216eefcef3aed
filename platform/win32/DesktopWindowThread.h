#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/WindowThread.h"
#include "platform/win32/Win32Window.h"

namespace kestrel {

// WindowThread on a Win32 window: posted work is queued here and the window is woken by one
// posted message (PostMessage) that runs everything queued, in order; window timers are the
// window's own (SetTimer with the agent's id, WM_TIMER).
//
// The queue is ours, not the thread's message queue, so no posted work is lost to the system's
// limit on posted messages; what is still queued when this object goes is dropped unrun.
// Timer id 0 is not a window timer id and is refused.
//
// REQUIRES: constructed and destroyed on the window's thread; the window outlives this object.
class DesktopWindowThread : public WindowThread {
  public:
    explicit DesktopWindowThread(Win32Window& window);
    ~DesktopWindowThread() override;
    DesktopWindowThread(const DesktopWindowThread&) = delete;
    DesktopWindowThread& operator=(const DesktopWindowThread&) = delete;

    void Post(std::function<void()> task) override;
    bool StartTimer(uint32_t id, int periodMs) override;
    void StopTimer(uint32_t id) override;
    bool TimerActive(uint32_t id) const override;
    void SetTimerHandler(TimerHandler handler) override;

    // The message that wakes the window to run posted work (WM_APP range).
    static constexpr UINT kRunPostedMessage = WM_APP + 0x4B1;

  private:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void RunPosted();

    Win32Window& window_;
    const HWND handle_;
    int handlerToken_ = 0;

    std::mutex postLock_;
    std::deque<std::function<void()>> posted_;  // GUARDED_BY(postLock_)
    bool wakePending_ = false;                  // GUARDED_BY(postLock_)
    bool open_ = true;                          // GUARDED_BY(postLock_)

    std::set<uint32_t> timers_;  // running timer ids; window thread only
    TimerHandler handler_;       // window thread only
};

}  // namespace kestrel
