// Destination files on Windows. A reparse point (symbolic link, junction) at the path is never
// followed: CreateFile opens the point itself (FILE_FLAG_OPEN_REPARSE_POINT), which is then
// refused. A named pipe, console or device there is refused by its file type.
#include "platform/DestinationFile.h"

#include <windows.h>

#include "platform/win32/ScopedHandle.h"

namespace kestrel {
namespace {

bool IsPlainFile(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

bool DestinationFile::Acceptable(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND;
    }
    return IsPlainFile(attributes);
}

bool DestinationFile::Write(const std::string& path, const void* data, size_t size) {
    if (path.empty() || !Acceptable(path)) return false;
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileType(file.get()) == FILE_TYPE_DISK &&
              GetFileInformationByHandle(file.get(), &info) && IsPlainFile(info.dwFileAttributes);
    if (!ok) return false;                   // not ours to remove
    ok = SetEndOfFile(file.get()) != FALSE;  // the handle is at the start: cut to nothing
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (ok && written < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes + written, chunk, &n, nullptr) || n == 0) {
            ok = false;
            break;
        }
        written += n;
    }
    if (!file.Close()) ok = false;
    if (!ok) DeleteFileA(path.c_str());
    return ok;
}

bool DestinationFile::RemoveRegular(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsPlainFile(attributes)) return false;
    return DeleteFileA(path.c_str()) != FALSE;
}

}  // namespace kestrel
