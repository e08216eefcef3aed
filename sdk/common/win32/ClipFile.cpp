// Clip destinations on Windows. A reparse point (symbolic link, junction) at the path is opened
// as itself (FILE_FLAG_OPEN_REPARSE_POINT) and refused, as is anything that is not a file on disk
// (a named pipe, a console, a device).
#include "sdk/common/ClipFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/ScopedHandle.h"

namespace kestrel::recorder {
namespace {

bool IsPlainFile(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

ClipFile OpenClipDestination(const std::string& path) {
    if (path.empty()) return nullptr;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() != ERROR_FILE_NOT_FOUND
                                              : !IsPlainFile(attributes)) {
        return nullptr;
    }
    ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &info) || !IsPlainFile(info.dwFileAttributes) ||
        !SetEndOfFile(handle.get())) {
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) return nullptr;
    handle.Release();  // the descriptor owns it now
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);  // closes the handle too
    return ClipFile(file);
}

}  // namespace kestrel::recorder
