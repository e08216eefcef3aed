/*
 * Writes the bytes to a temporary name beside path, unique per process and per call, closes it,
 * and renames it over path. On any failure the temporary is removed and false returned.
 */
#include "sdk/common/AtomicFile.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kestrel::recorder {

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    // Process id plus counter keep two writers, in this process or another, from sharing a
    // temporary name.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered bytes, so a failing close also fails the write.
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace kestrel::recorder
