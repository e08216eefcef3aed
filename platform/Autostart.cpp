/*
 * Writes, reads back and removes an XDG autostart desktop entry under the folder returned by
 * Paths::ConfigHome. Register quotes the executable path into the Exec line and puts the file in
 * place by renaming a ".new" sibling over it. RegisteredPath takes the first Exec line and undoes
 * that quoting.
 */
#include "platform/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace kestrel {
namespace {

// Desktop entry Exec quoting: the path in double quotes with ", `, $ and \ escaped.
std::string QuoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reverses QuoteExec by dropping the first and last characters as the quotes, while a backslash
// keeps the character after it, so "\"/a\\$b\"" gives /a$b. Text that does not start with a quote
// comes back unchanged.
std::string UnquoteExec(const std::string& text) {
    if (text.size() < 2 || text.front() != '"') return text;
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace

std::string Autostart::EntryPath() {
    std::string home = Paths::ConfigHome();
    return home.empty() ? std::string() : home + "/autostart/kestrel.desktop";
}

bool Autostart::Register(const std::string& executablePath) {
    std::string home = Paths::ConfigHome();
    if (home.empty() || executablePath.empty()) return false;
    // The result is ignored because the config home usually exists already; a real failure shows
    // at the next mkdir.
    mkdir(home.c_str(), 0700);
    std::string folder = home + "/autostart";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;

    std::string path = EntryPath();
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Kestrel\n"
            << "Exec=" << QuoteExec(executablePath) << "\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // The rename replaces any earlier entry in one step, so a reader sees the old file or the new
    // one, never a half-written one.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool Autostart::Unregister() {
    std::string path = EntryPath();
    if (path.empty()) return false;
    // An entry that was already absent (ENOENT) also counts as success.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string Autostart::RegisteredPath() {
    std::ifstream in(EntryPath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) == 0) return UnquoteExec(line.substr(5));
    }
    return {};
}

}  // namespace kestrel
