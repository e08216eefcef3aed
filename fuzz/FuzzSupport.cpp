/*
 * Gives the fuzz targets one scratch folder per process, splits text line by line through a string
 * view, and writes whole files, aborting on any failure.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace kestrel::fuzz {

const std::string& ScratchFolder() {
    // The lambda runs once, at the first call; later calls return the same folder.
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern + "/";
    }();
    return folder;
}

std::string_view TakeLine(std::string_view& rest) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // With no newline the whole of rest was taken as the line, so rest becomes empty.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace kestrel::fuzz
