/*
 * Derives the agent's file locations on Linux: the executable from /proc/self/exe, the settings
 * folder under the XDG config home, and private runtime, temp and work folders. A folder counts as
 * private when it is a directory owned by the effective user with no group or other permission
 * bits. The private folders and the settings folder come back ending in a slash, or empty when
 * none qualifies.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestrel {
namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::string Paths::ExecutablePath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so n is used as the length.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string Paths::ModuleDirectory() {
    return FolderOf(ExecutablePath());
}

std::string Paths::ApplicationName() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // dot > 0 keeps a name with a leading dot whole; /opt/k/agent.bin gives agent.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string Paths::ProgramFileName(const std::string& name) {
    return name;
}

std::string Paths::FolderOf(const std::string& path) {
    // With no slash, npos + 1 wraps to 0 and the result is empty; /a/b gives /a/.
    return path.substr(0, path.rfind('/') + 1);
}

std::string Paths::SubFolder(const std::string& folder, const std::string& name) {
    return folder + name + '/';
}

std::string Paths::ProfilePathFor(const std::string& executablePath) {
    size_t slash = executablePath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = executablePath.rfind('.');
    // A dot in a folder name is ignored: /opt.d/agent gives /opt.d/agent.ini, and /opt/agent.bin
    // gives /opt/agent.ini.
    if (dot == std::string::npos || dot <= nameStart) return executablePath + ".ini";
    return executablePath.substr(0, dot + 1) + "ini";
}

bool Paths::EnsurePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    // Trailing slashes are removed, keeping a lone /, because lstat on a name ending in a slash
    // follows a link to a folder.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    // A link, a non-folder or a folder owned by another user is refused, not repaired.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // A folder of this user that has group or other bits is tightened to 0700.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

std::string Paths::ConfigHome() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home ? std::string(home) + "/.config" : std::string();
}

bool Paths::IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // stat follows links here, unlike EnsurePrivateFolder.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string Paths::PrivateRuntimeDir() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return run != nullptr && IsPrivateFolder(run) ? WithSlash(run) : std::string();
}

std::string Paths::PrivateTempDir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && IsPrivateFolder(tmp)) {
        return WithSlash(tmp);
    }
    if (std::string run = PrivateRuntimeDir(); !run.empty()) return run;
    // For effective uid 1000 this is /tmp/kestrel-1000.
    std::string own = "/tmp/kestrel-" + std::to_string(geteuid());
    return EnsurePrivateFolder(own) ? WithSlash(own) : std::string();
}

std::string Paths::SettingsFolder() {
    const std::string home = ConfigHome();
    return home.empty() ? std::string() : home + "/kestrel/";
}

bool Paths::EnsureSettingsFolder() {
    const std::string folder = SettingsFolder();
    if (folder.empty()) return false;
    mkdir(ConfigHome().c_str(), 0700);  // an existing one is left as it is
    return EnsurePrivateFolder(folder);
}

std::string Paths::PrivateWorkDir() {
    std::string temp = PrivateTempDir();
    if (temp.empty()) return {};
    std::string work = temp + "kestrel-work";
    return EnsurePrivateFolder(work) ? WithSlash(work) : std::string();
}

}  // namespace kestrel
