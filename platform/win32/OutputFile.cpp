// The staged file on Windows: CreateFile with CREATE_NEW under a random name, shared for reading
// and deletion so that a reader of its own (OpenReader) and the rename that puts it in place go on
// while it is open.
#include "platform/OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

namespace kestrel {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Lower case only: names differing in case alone are one name here.
std::string RandomSuffix(std::mt19937& random) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, '\0');
    for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
    return suffix;
}

}  // namespace

OutputFile OutputFile::CreateUnique(const std::string& folder, const std::string& namePrefix) {
    OutputFile file;
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + namePrefix + RandomSuffix(random);
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file.path_ = std::move(path);
            file.handle_ = reinterpret_cast<std::intptr_t>(handle);
            return file;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return file;
}

bool OutputFile::isOpen() const {
    return handle_ != -1;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (!isOpen()) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool OutputFile::TakeModeOf(const std::string&, int) {
    return isOpen();
}

void OutputFile::StartFlush() {}

bool OutputFile::Flush() {
    return isOpen() && FlushFileBuffers(AsHandle(handle_)) != FALSE;
}

bool OutputFile::Close() {
    const std::intptr_t handle = std::exchange(handle_, -1);
    return handle == -1 || CloseHandle(AsHandle(handle)) != FALSE;
}

FileReader OutputFile::OpenReader() const {
    // A file object of its own: a duplicated handle would share the writer's position.
    if (!isOpen()) return FileReader();
    return FileReader::Open(path_);
}

}  // namespace kestrel
