/*
 * Adds to the window a handler that passes each WM_COPYDATA message's code and data block to the
 * given handler, and removes it on destruction. Other messages return false, which leaves them
 * unhandled by this handler.
 */
#include "platform/win32/CopyDataReceiver.h"

#include <limits>

namespace kestrel {

CopyDataReceiver::CopyDataReceiver(Win32Window& window, Handler handler) : window_(window) {
    handlerToken_ = window_.AddHandler(
        [handler = std::move(handler)](UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
            if (message != WM_COPYDATA) return false;
            *result = 0;
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data == nullptr) return true;
            if (data->cbData != 0 && data->lpData == nullptr) return true;
            // If a dwData of 4294967296 were narrowed to 32 bits it would become code 0, so such a
            // message is refused with result 0.
            if (data->dwData > std::numeric_limits<uint32_t>::max()) return true;
            *result = handler(static_cast<uint32_t>(data->dwData),
                              data->cbData != 0 ? data->lpData : nullptr, data->cbData);
            return true;
        });
}

CopyDataReceiver::~CopyDataReceiver() {
    window_.RemoveHandler(handlerToken_);
}

}  // namespace kestrel
