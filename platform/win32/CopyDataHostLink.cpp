#include "platform/win32/CopyDataHostLink.h"

#include <limits>

namespace kestrel {

CopyDataHostLink::CopyDataHostLink(std::wstring title, DWORD callTimeoutMs)
    : title_(std::move(title)), callTimeoutMs_(callTimeoutMs) {}

HWND CopyDataHostLink::FindTarget() const {
    HWND window = FindWindowW(nullptr, title_.c_str());
    return window != nullptr && IsWindow(window) ? window : nullptr;
}

bool CopyDataHostLink::HostPresent() {
    return FindTarget() != nullptr;
}

bool CopyDataHostLink::Send(uint32_t code, const void* record, size_t size) {
    LRESULT ignored = 0;
    return Call(code, record, size, &ignored);
}

bool CopyDataHostLink::Call(uint32_t code, const void* record, size_t size, LRESULT* reply) {
    if (size > std::numeric_limits<DWORD>::max() || (record == nullptr && size != 0)) return false;
    HWND window = FindTarget();
    if (window == nullptr) return false;
    COPYDATASTRUCT data{};
    data.dwData = code;
    data.cbData = static_cast<DWORD>(size);
    data.lpData = const_cast<void*>(record);  // the system copies it; nothing writes to it
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            callTimeoutMs_, &result) == 0) {
        return false;  // window gone meanwhile, or no answer in time
    }
    *reply = static_cast<LRESULT>(result);
    return true;
}

bool CopyDataHostLink::ShowWindow() {
    HWND window = FindTarget();
    if (window == nullptr) return false;
    ::ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    // The system may refuse the foreground to a program the user is not working with; the
    // window is shown either way.
    SetForegroundWindow(window);
    return true;
}

}  // namespace kestrel
