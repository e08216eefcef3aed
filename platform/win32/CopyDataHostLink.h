#pragma once

#include <windows.h>

#include <string>

#include "platform/HostLink.h"

namespace kestrel {

// HostLink as WM_COPYDATA: the window is the top-level window with the given title
// ("THIRD_AGENT_HEART" for the agent's link to the host), looked up anew for every message
// (FindWindow, IsWindow); a message is WM_COPYDATA with wParam 0 and a COPYDATASTRUCT
// {dwData = code, cbData = size, lpData = record}, sent so that the call returns when the
// receiver has handled it. Pointed at "QV_AGENT_SNAP", it is a host's link to the agent.
//
// A receiver that does not answer within the call timeout (30 s by default) counts as not having
// handled the message: Send returns false and the thread goes on, so a hung host never stops an
// agent thread for good. While it waits, the sending thread still handles messages sent to its
// own windows (as any SendMessage does): a host that sends to the agent while handling the
// agent's message does not dead-lock with the agent's window thread.
//
// Thread-safety: Send and HostPresent may run on any threads at once.
class CopyDataHostLink : public HostLink {
  public:
    static constexpr DWORD kDefaultCallTimeoutMs = 30000;

    explicit CopyDataHostLink(std::wstring title = L"THIRD_AGENT_HEART",
                              DWORD callTimeoutMs = kDefaultCallTimeoutMs);

    bool HostPresent() override;
    bool Send(uint32_t code, const void* record, size_t size) override;

    // Send that also gives the receiver's result. *reply is left alone when false is returned.
    bool Call(uint32_t code, const void* record, size_t size, LRESULT* reply);

    // Brings the window to the front, shown (a second start of the agent does this to the first
    // one's window); false when there is no such window.
    bool ShowWindow();

    const std::wstring& Title() const { return title_; }

  private:
    HWND FindTarget() const;

    const std::wstring title_;
    const DWORD callTimeoutMs_;
};

}  // namespace kestrel
