/*
 * Implements TempDir and its file helpers with std::filesystem: the constructor tries random names
 * under the system temporary folder until one can be made, the destructor restores write rights
 * and removes the whole tree, and the static helpers read or write whole files.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kestrel::test {

TempDir::TempDir() {
    std::random_device random;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path();
    // create_directory returns false when the name is taken, so up to 100 random names are tried
    // before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temp / ("kestrel-test-" + std::to_string(random()));
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);  // as mkdtemp makes it
            // The trailing separator lets File append a name directly.
            path_ = candidate.string() + static_cast<char>(fs::path::preferred_separator);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder under " + temp.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test are made writable again so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Removing entries needs write rights on their folder; errors go to ec and are ignored, so
        // the destructor does not throw.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::Read(const std::string& file) {
    // A missing or unreadable file reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TempDir::ReadText(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempDir::Write(const std::string& file, const std::string& content) {
    // trunc replaces any earlier content and binary keeps "\n" unconverted; a file that cannot be
    // opened is left unwritten without any report.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

bool TempDir::Exists(const std::string& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

std::string ProgramDir() {
    const char* dir = std::getenv("KESTREL_PROGRAM_DIR");
    std::string path = dir != nullptr ? dir : "";
    // Example: KESTREL_PROGRAM_DIR=/opt/k gives "/opt/k/"; unset or empty gives "", so program
    // names stay relative to the working folder.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') {
        path += static_cast<char>(fs::path::preferred_separator);
    }
    return path;
}

}  // namespace kestrel::test
