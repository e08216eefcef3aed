/*
 * Win32 side of FileReader: Open shares the file for reading, writing and deletion, ReadAt reads
 * at an absolute offset with no separate seek, and Close releases the handle at most once.
 */
#include "platform/FileReader.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace kestrel {

FileReader FileReader::Open(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed open yields INVALID_HANDLE_VALUE, which converts to -1, the value Close treats as
    // no handle.
    return FileReader(reinterpret_cast<std::intptr_t>(handle));
}

int64_t FileReader::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (!isOpen()) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // One call reads at most 1 GiB; callers wanting more call again at the next offset.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &n, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return n;
}

void FileReader::Close() {
    const std::intptr_t handle = std::exchange(handle_, -1);
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace kestrel
