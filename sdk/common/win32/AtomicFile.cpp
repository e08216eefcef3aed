// Atomic file replacement on Windows: the temporary file takes the place of the old one in one
// MoveFileEx, which (unlike rename) replaces an existing file.
#include "sdk/common/AtomicFile.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace kestrel::recorder {

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".part" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (ok) {
        ok = MoveFileExA(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}

}  // namespace kestrel::recorder
