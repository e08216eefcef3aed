#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win32/Win32Window.h"

namespace kestrel {

// The WM_COPYDATA handler of a window (the agent's "QV_AGENT_SNAP"): hands each message's code
// (dwData) and data block to the handler on the window thread, while the sender waits; the
// handler's result is the message's result.
//
// The message comes from another program and is taken as outside input: the handler gets exactly
// the cbData bytes the system copied for this window, never more, and the block is valid only
// during the call. A message without its COPYDATASTRUCT, with a data pointer missing for a
// nonzero cbData, or with a dwData beyond 32 bits (no message code is that large, and cutting it
// would turn it into another code) is not handed on and gets 0. A window message names no
// trustworthy sender (wParam is whatever the sender put there), so the sender is not asked for:
// only programs on the same desktop of the same logon session can reach the window.
//
// REQUIRES: constructed and destroyed on the window's thread; the window outlives this object.
class CopyDataReceiver {
  public:
    using Handler = std::function<int(uint32_t code, const void* data, size_t size)>;

    CopyDataReceiver(Win32Window& window, Handler handler);
    ~CopyDataReceiver();
    CopyDataReceiver(const CopyDataReceiver&) = delete;
    CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;

  private:
    Win32Window& window_;
    int handlerToken_ = 0;
};

}  // namespace kestrel
