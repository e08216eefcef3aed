// File operations on Windows with the Win32 calls. A reparse point (symbolic link, junction) at
// a path is opened as itself where the contract says a link is not followed.
#include "platform/FileSystem.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/win32/ScopedHandle.h"

namespace kestrel {
namespace {

// Text of a system error code in the system's default language, with trailing line breaks, spaces
// and dots cut, so a text ending in a dot, CR and LF loses all three. With no text it falls back
// to "error " and the number, e.g. "error 5".
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

void Tell(std::string* error, DWORD code) {
    if (error) *error = SystemMessage(code);
}

bool IsMissing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Writes in pieces of at most 1 GiB because WriteFile takes a DWORD count; a write reporting 0
// bytes ends with false instead of looping forever.
bool WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
        data.remove_prefix(written);
    }
    return true;
}

// Keeps the trailing separator: C:\cfg\a.ini gives C:\cfg\, and a bare name gives the current
// folder ".".
std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

}  // namespace

FileSystem::ReadResult FileSystem::ReadRegular(const std::string& path, std::string& bytes,
                                               uint64_t maxSize, bool noFollow) {
    // Every result but kOk leaves bytes empty: it is cleared here, and a failed read below clears
    // it again.
    bytes.clear();
    if (path.empty()) return ReadResult::kMissing;
    // With noFollow a reparse point is opened as itself, so its attributes carry
    // FILE_ATTRIBUTE_REPARSE_POINT and the check below refuses it.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
    if (!file.valid()) {
        return IsMissing(GetLastError()) ? ReadResult::kMissing : ReadResult::kUnusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return ReadResult::kUnusable;
    }
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The size is checked before any allocation; an allocation that still fails is reported as
    // kTooLarge as well.
    if (size > maxSize) return ReadResult::kTooLarge;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return ReadResult::kTooLarge;
    }
    size_t got = 0;
    while (got < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(file.get(), bytes.data() + got, chunk, &n, nullptr)) {
            bytes.clear();
            return ReadResult::kUnusable;
        }
        if (n == 0) break;  // the file shrank since it was opened
        got += n;
    }
    // A file that shrank leaves got short and bytes is cut to it; one that grew is read only up to
    // the size it had when opened.
    bytes.resize(got);
    return ReadResult::kOk;
}

bool FileSystem::Inspect(const std::string& path, bool* regular, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // Directories, reparse points and devices are not regular, and their size is reported as 0.
    const bool isRegular =
        !(data.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    if (regular) *regular = isRegular;
    if (size) {
        *size =
            isRegular ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
    }
    return true;
}

bool FileSystem::IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A junction or link to a folder has both bits set and is not taken as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool FileSystem::CreateExclusive(const std::string& path,
                                 std::initializer_list<std::string_view> parts,
                                 std::string* error) {
    // The new file takes the access list of its folder: the agent's folders are the user's own.
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        Tell(error, GetLastError());
        return false;
    }
    bool written = true;
    // After the first failed part the && skips the rest, so nothing is written past a gap.
    for (std::string_view part : parts) written = written && WriteAll(file.get(), part);
    // The code is taken now, before Close and DeleteFileA can overwrite it; a failing Close after
    // good writes supplies its own code instead.
    DWORD failure = written ? 0 : GetLastError();
    if (!file.Close() && written) {
        written = false;
        failure = GetLastError();
    }
    if (!written) {
        // CREATE_NEW made this file, so removing a partial one never touches a file that was there
        // before.
        DeleteFileA(path.c_str());
        Tell(error, failure);
    }
    return written;
}

bool FileSystem::Replace(const std::string& from, const std::string& to, std::string* error) {
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, which is why SyncFolder does
    // nothing.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    Tell(error, GetLastError());
    return false;
}

bool FileSystem::CopyOver(const std::string& from, const std::string& to, std::string* error) {
    // A name of this copy's own: two starts at once never write into one temporary.
    const std::string temp = to + "." + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + ".new";
    // TRUE refuses to copy into an existing file; the copy is flushed before it replaces to, so to
    // ends as either the old file or the complete new one.
    if (!CopyFileA(from.c_str(), temp.c_str(), TRUE) || !SyncFile(temp)) {
        const DWORD failure = GetLastError();
        DeleteFileA(temp.c_str());
        Tell(error, failure);
        return false;
    }
    if (!Replace(temp, to, error)) {
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

bool FileSystem::WriteReplacing(const std::string& path, std::string_view content, int,
                                std::string* error) {
    // A name no other write uses, in this process or another: the process id and a count,
    // created new so that a leftover of a crashed write is never written into. The new file takes
    // the access list of its folder.
    static std::atomic<unsigned> count{0};
    const std::string prefix = path + ".new" + std::to_string(GetCurrentProcessId()) + ".";
    std::string temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Up to 100 names ending in .1, .2 and so on after the process id; only a taken name moves on,
    // any other error stops at once.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = prefix + std::to_string(++count);
        handle = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    ScopedHandle file(handle);
    if (!file.valid()) {
        Tell(error, GetLastError());
        return false;
    }
    // Flushed before the rename so the file is complete on disk when it takes the path's place.
    bool written = WriteAll(file.get(), content) && FlushFileBuffers(file.get()) != FALSE;
    DWORD failure = written ? 0 : GetLastError();
    if (!file.Close() && written) {
        written = false;
        failure = GetLastError();
    }
    if (!written) {
        DeleteFileA(temp.c_str());
        Tell(error, failure);
        return false;
    }
    if (!Replace(temp, path, error)) {
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

bool FileSystem::OpenFileSize(std::FILE* file, uint64_t* size) {
    if (file == nullptr) return false;
    // _get_osfhandle gives -1 for a descriptor with no handle; a negative length is refused too.
    const intptr_t handle = _get_osfhandle(_fileno(file));
    LARGE_INTEGER length{};
    if (handle == -1 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &length) ||
        length.QuadPart < 0) {
        return false;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

bool FileSystem::LinkOrCopy(const std::string& from, const std::string& to, std::string* error) {
    if (CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) return true;
    const DWORD failure = GetLastError();
    // FAT volumes have no hard links: the old content is kept as a copy of its own.
    const bool noLinks = failure == ERROR_INVALID_FUNCTION || failure == ERROR_NOT_SUPPORTED;
    // Like CreateHardLinkA, the copy refuses an existing to; when it fails its own error is
    // reported, otherwise the link's.
    if (noLinks && CopyFileA(from.c_str(), to.c_str(), TRUE)) return true;
    Tell(error, noLinks ? GetLastError() : failure);
    return false;
}

bool FileSystem::FreeSpace(const std::string& folder, uint64_t* bytes) {
    ULARGE_INTEGER available{};
    // The count is the space available to the calling user, which quotas can make smaller than the
    // volume's free space.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

bool FileSystem::Remove(const std::string& path) {
    return DeleteFileA(path.c_str()) != FALSE;
}

bool FileSystem::SyncFile(const std::string& path) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.valid() && FlushFileBuffers(file.get()) != FALSE;
}

void FileSystem::SyncFolder(const std::string&) {
    // Renames are written through by Replace; a folder has no flush of its own here.
}

bool FileSystem::List(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    std::string pattern = folder;
    // C:\data becomes C:\data\*; an empty folder gives just *, which searches the current folder.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA item{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &item);
    // ERROR_FILE_NOT_FOUND means nothing matched, which counts as success with an empty list;
    // other errors return false.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::string_view name = item.cFileName;
        if (name != "." && name != "..") names.emplace_back(name);
    } while (FindNextFileA(find, &item));
    FindClose(find);
    return true;
}

bool FileSystem::MakeFolder(const std::string& path) {
    if (path.empty()) return false;
    // Its result is ignored: success is judged by what is at path afterwards, so a folder that
    // already existed counts too.
    CreateDirectoryA(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FileSystem::WriteProblem(const std::string& path) {
    // Tried, not guessed from attributes: the access list decides, which only an open tells.
    const std::string folder = FolderOf(path);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // An existing file is tested by opening it for writing; otherwise GetTempFileNameA creates a
    // uniquely named kst file in the folder, which is deleted again. An empty result means no
    // problem was found.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return "the settings file " + path + " is not writable (" +
                   SystemMessage(GetLastError()) + ")";
        }
        return "";
    }
    char probe[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "kst", 0, probe) == 0) {
        return "the folder " + folder + " is not writable (" + SystemMessage(GetLastError()) + ")";
    }
    DeleteFileA(probe);
    return "";
}

}  // namespace kestrel
