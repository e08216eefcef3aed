#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/UnattendedPrompts.h"
#include "platform/UserPrompts.h"
#include "platform/WindowThread.h"

namespace kestrel {

struct MessageBoxWatch;

// UserPrompts as Win32 message boxes (MessageBoxW; the UTF-8 texts become UTF-16) owned by the
// main window, shown on the window thread. A call from another thread posts the box to the
// window thread and waits for its answer, so BeginShutdown can release the waiter even while the
// window thread is busy shutting down; BeginShutdown on the window thread also closes the boxes
// open there (with the default answer).
//
// Unattended mode (UnattendedPrompts: set from the environment, or by SetUnattended) shows
// nothing and answers each box at once, as on Linux.
//
// REQUIRES: constructed on the window thread of windowThread; both outlive this object.
class DesktopPrompts : public UserPrompts {
  public:
    DesktopPrompts(WindowThread& windowThread, HWND owner);
    // Work this object posted and the window thread has not run yet is dropped.
    // REQUIRES: on the window thread.
    ~DesktopPrompts() override;
    DesktopPrompts(const DesktopPrompts&) = delete;
    DesktopPrompts& operator=(const DesktopPrompts&) = delete;

    void SetOwner(HWND owner) { owner_ = owner; }
    void SetUnattended(bool on, bool yes = false) { unattended_ = {on, yes}; }
    // Called on the window thread with each box once it is up (tests look at it and close it).
    void SetBoxOpenedForTesting(std::function<void(HWND box)> opened) {
        boxOpened_ = std::move(opened);
    }

    void Inform(const std::string& caption, const std::string& text, Icon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void BeginShutdown() override;

  private:
    enum class Kind { Inform, YesNo };
    bool OnWindowThread() const { return GetCurrentThreadId() == windowThreadId_; }
    // Runs a box on the window thread; returns true for OK / Yes.
    bool ShowHere(Kind kind, const std::string& caption, const std::string& text, Icon icon);
    bool ShowFromOtherThread(Kind kind, const std::string& caption, const std::string& text,
                             Icon icon);
    void CloseOpenBoxes();
    // Posts fn to the window thread, to run only while this object lives.
    void PostHere(std::function<void()> fn);

    WindowThread& windowThread_;
    const DWORD windowThreadId_;
    HWND owner_;
    UnattendedPrompts unattended_ = UnattendedPrompts::FromEnvironment();
    std::atomic<bool> shuttingDown_{false};
    std::mutex waitMutex_;
    std::condition_variable answered_;
    std::vector<std::shared_ptr<MessageBoxWatch>> openBoxes_;  // window thread only, innermost last
    std::function<void(HWND)> boxOpened_;
    // Cleared on destruction; posted work holds it. Window thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrel
