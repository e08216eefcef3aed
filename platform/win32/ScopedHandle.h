#pragma once

#include <windows.h>

namespace kestrel {

// Owns a Win32 kernel object handle (a file, a mutex) and closes it when it goes. Both of the
// system's "no handle" values mean none: INVALID_HANDLE_VALUE (CreateFile) and null (CreateMutex
// and most other calls). Movable, not copyable.
class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // Closes now; false when CloseHandle reports an error (a write that did not reach the disk).
    bool Close() {
        const bool had = valid();
        const HANDLE handle = Release();
        return !had || CloseHandle(handle) != FALSE;
    }
    // Hands the handle to a new owner (_open_osfhandle, say); this one then holds none.
    HANDLE Release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

}  // namespace kestrel
