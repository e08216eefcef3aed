#include "platform/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

// Whether text is valid UTF-8 without control characters: a desktop entry's string values
// may hold nothing else.
bool FitsAnEntry(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t length = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The Exec value for one program path. The path is one quoted argument in which ", `, $ and a
// backslash are escaped with a backslash; a literal % is written %%; then the value as a whole gets
// the string escape of the entry format, which doubles every backslash.
std::string ExecValue(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// The program path of an Exec value written by ExecValue; other values are taken as they are.
std::string PathOfExec(const std::string& value) {
    std::string unescaped;  // the entry format's string escapes undone
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    if (unescaped.size() < 2 || unescaped.front() != '"') return unescaped;
    std::string path;
    for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\' && i + 2 < unescaped.size()) {
            ++i;
        } else if (unescaped[i] == '%' && unescaped[i + 1] == '%') {
            ++i;
        }
        path += unescaped[i];
    }
    return path;
}

}  // namespace

std::string Autostart::EntryPath() {
    std::string home = Paths::ConfigHome();
    return home.empty() ? std::string() : home + "/autostart/kestrel.desktop";
}

bool Autostart::Register(const std::string& executablePath, std::string* problem) {
    std::string home = Paths::ConfigHome();
    if (home.empty() || executablePath.empty()) return false;
    if (!FitsAnEntry(executablePath)) {
        // Written anyway, the entry would be invalid and start nothing.
        if (problem != nullptr) *problem = "程序路径含控制字符或不是UTF-8文本,无法写入自动启动项";
        return false;
    }
    mkdir(home.c_str(), 0700);
    std::string folder = home + "/autostart";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;

    std::string path = EntryPath();
    const std::string entry = std::string("[Desktop Entry]\n") +
                              "Type=Application\n"
                              "Name=Kestrel\n"
                              "Icon=kestrel\n"  // the package's icon in the theme
                              "Exec=" +
                              ExecValue(executablePath) +
                              "\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // Flushed and renamed in one step: a power cut leaves the old entry or the new one, which
    // is what starts the agent at the next logon.
    return FileSystem::WriteReplacing(path, entry);
}

bool Autostart::Unregister() {
    std::string path = EntryPath();
    if (path.empty()) return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string Autostart::RegisteredPath() {
    std::ifstream in(EntryPath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) == 0) return PathOfExec(line.substr(5));
    }
    return {};
}

}  // namespace kestrel
