/*
 * Ctrl+Alt hot keys on the main window: the constructor adds a handler forwarding WM_HOTKEY to the
 * callback for ids that Register recorded, and the destructor unregisters each recorded id and
 * removes that handler.
 */
#include "platform/win32/GlobalHotKeys.h"

#include <algorithm>
#include <utility>

namespace kestrel {

GlobalHotKeys::GlobalHotKeys(Win32Window& window, Activated activated)
    : window_(window), activated_(std::move(activated)) {
    handlerToken_ =
        window_.AddHandler([this](UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
            if (message != WM_HOTKEY) return false;
            const int id = static_cast<int>(wParam);
            // Only the window's own keys: WM_HOTKEY may also be posted by anyone.
            if (std::find(registered_.begin(), registered_.end(), id) == registered_.end()) {
                return false;
            }
            if (activated_) activated_(id);
            *result = 0;
            return true;
        });
}

GlobalHotKeys::~GlobalHotKeys() {
    for (int id : registered_) UnregisterHotKey(window_.Handle(), id);
    window_.RemoveHandler(handlerToken_);
}

bool GlobalHotKeys::Register(int id, Key key) {
    if (id < 0 || id > 0xBFFF) return false;
    if (std::find(registered_.begin(), registered_.end(), id) != registered_.end()) return false;
    // MOD_NOREPEAT keeps a held key from repeating WM_HOTKEY; the id is recorded only after the
    // system accepts it, so the destructor frees only keys held here.
    if (!RegisterHotKey(window_.Handle(), id, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT,
                        VirtualKey(key))) {
        return false;
    }
    registered_.push_back(id);
    return true;
}

}  // namespace kestrel
