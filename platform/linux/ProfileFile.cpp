#include "platform/ProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace kestrel {
namespace {

std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One line of the file as stored, without its line end.
struct Line {
    std::string text;
    std::string ending;  // "\n", "\r\n" or "" for a last line without one
};

// The UTF-8 byte-order mark editors put at the start of a file they save as UTF-8.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Splits the file into lines. A line ends at "\r\n", "\n" or a bare "\r", as the platform's
// profile calls read them, so a file whose last line ends in a bare CR is not glued to the
// next line written. A leading UTF-8 byte-order mark is no part of the first line; *bom (when
// given) says whether there was one, so that a write keeps it.
bool ReadLines(const std::string& path, std::vector<Line>& lines, bool* bom = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string content = all.str();
    const bool marked = std::string_view(content).substr(0, kUtf8Bom.size()) == kUtf8Bom;
    if (bom) *bom = marked;
    size_t start = marked ? kUtf8Bom.size() : 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        Line line;
        if (end == std::string::npos) {
            line.text = content.substr(start);
            start = content.size();
        } else {
            line.text = content.substr(start, end - start);
            size_t next = end + 1;
            if (content[end] == '\r' && next < content.size() && content[next] == '\n') ++next;
            line.ending = content.substr(end, next - end);
            start = next;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// The section name of a "[name]" line, or nullopt-like false.
bool SectionName(std::string_view line, std::string_view& name) {
    std::string_view t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Splits a "key=value" line; false for comments and lines without "=".
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

bool FindValue(const std::vector<Line>& lines, const std::string& section, const std::string& key,
               std::string& value) {
    bool inSection = false;
    for (const Line& line : lines) {
        std::string_view name;
        if (SectionName(line.text, name)) {
            inSection = EqualsNoCase(name, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && KeyValue(line.text, k, v) && EqualsNoCase(k, key)) {
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                v = v.substr(1, v.size() - 2);
            }
            value.assign(v);
            return true;
        }
    }
    return false;
}

// The file a write to path changes: path itself, or the final target of the symbolic links it
// names (a dangling link gives the path it points to). False on a loop of links.
bool WriteTarget(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(target.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
        std::string link(buffer.data(), static_cast<size_t>(n));
        if (link.empty()) return false;
        if (link.front() != '/') {
            size_t slash = target.rfind('/');
            link =
                (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = std::move(link);
    }
    return false;
}

// Replaces the file at path by content through a temporary file beside it and a rename. A file
// that may not be written is left alone (false), as a write into it in place would fail; a
// symbolic link stays a link and its target gets the new content.
bool WriteAtomically(const std::string& path, const std::string& content) {
    std::string target;
    if (!WriteTarget(path, target)) return false;
    mode_t mode = 0;
    struct stat st {};
    const bool existed = stat(target.c_str(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0) return false;
        mode = st.st_mode & 07777;
    }
    // The replacement keeps the file's permissions; a new file gets 0644 less the umask.
    return FileSystem::WriteReplacing(target, content,
                                      existed ? static_cast<int>(mode) : FileSystem::kDefaultMode);
}

}  // namespace

std::string ProfileFile::ReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize) {
    std::vector<Line> lines;
    std::string value;
    if (!ReadLines(path, lines) || !FindValue(lines, section, key, value)) value = defaultValue;
    size_t limit = bufferSize == 0 ? 0 : bufferSize - 1;
    if (value.size() > limit) value.resize(limit);
    return value;
}

int ProfileFile::ReadInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue) {
    std::vector<Line> lines;
    std::string value;
    if (!ReadLines(path, lines) || !FindValue(lines, section, key, value)) return defaultValue;
    // Decimal prefix with optional sign; saturates instead of overflowing.
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) n = 2147483647LL;
    return static_cast<int>(n);
}

void ProfileFile::RemoveStaleTemporaries(const std::string& path) {
    std::string target;
    if (!WriteTarget(path, target)) return;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".new";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        // ".new<pid>" of earlier versions, ".new<pid>.<count>" of FileSystem::WriteReplacing.
        std::string_view digits = name.substr(prefix.size());
        const std::string_view count = digits.substr(std::min(digits.find('.'), digits.size()));
        digits.remove_suffix(count.size());
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos ||
            (!count.empty() && (count.size() < 2 || count.substr(1).find_first_not_of(
                                                        "0123456789") != std::string_view::npos))) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

bool ProfileFile::WriteString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value) {
    auto hasBreak = [](const std::string& s) {
        return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos;
    };
    if (path.empty() || hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
    if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;

    std::lock_guard<std::mutex> lock(WriteMutex());
    std::vector<Line> lines;
    bool bom = false;
    ReadLines(path, lines, &bom);  // a missing file is an empty one

    std::string newline = "\n";
    for (const Line& line : lines) {
        if (!line.ending.empty()) {
            newline = line.ending;
            break;
        }
    }
    const std::string keyLine = key + "=" + value;

    bool inSection = false;
    bool sectionFound = false;
    size_t insertAt = 0;  // after the last non-blank line of the section
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string_view name;
        if (SectionName(lines[i].text, name)) {
            if (inSection) break;  // the first matching section ended without the key
            if (EqualsNoCase(name, section)) {
                inSection = true;
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        std::string_view k, v;
        if (KeyValue(lines[i].text, k, v) && EqualsNoCase(k, key)) {
            lines[i].text = keyLine;
            done = true;
        } else if (!Trim(lines[i].text).empty()) {
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = newline;
        if (sectionFound) {
            lines.insert(lines.begin() + static_cast<long>(insertAt), Line{keyLine, newline});
        } else {
            lines.push_back(Line{"[" + section + "]", newline});
            lines.push_back(Line{keyLine, newline});
        }
    }
    std::string content(bom ? kUtf8Bom : std::string_view());
    for (const Line& line : lines) content += line.text + line.ending;
    return WriteAtomically(path, content);
}

}  // namespace kestrel
