// Where the running program and the user's folders are, on Windows. Paths are narrow text in the
// system's ANSI code page, as the narrow file calls take them; folders end with "\".
#include "platform/Paths.h"

// shlobj.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <string>

namespace kestrel {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string WithSeparator(std::string path) {
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    return path;
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

// A folder that is really one: not a file, and not a junction or symbolic link that could lead
// elsewhere.
bool IsPlainFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string WithoutSeparator(std::string path) {
    while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
    return path;
}

}  // namespace

std::string Paths::ExecutablePath() {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        if (buffer.size() >= 32768) return {};  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

std::string Paths::ModuleDirectory() {
    return FolderOf(ExecutablePath());
}

std::string Paths::ApplicationName() {
    std::string path = ExecutablePath();
    size_t separator = LastSeparator(path);
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string Paths::ProgramFileName(const std::string& name) {
    return name + ".exe";
}

std::string Paths::FolderOf(const std::string& path) {
    const size_t separator = LastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string Paths::SubFolder(const std::string& folder, const std::string& name) {
    return folder + name + '\\';
}

std::string Paths::ProfilePathFor(const std::string& executablePath) {
    size_t separator = LastSeparator(executablePath);
    size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    size_t dot = executablePath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) return executablePath + ".ini";
    return executablePath.substr(0, dot + 1) + "ini";
}

bool Paths::EnsurePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    const std::string folder = WithoutSeparator(path);
    // A new folder inherits the access list of its parent: under the user's profile (the
    // temporary folder, the application data) that admits the user, the system and the
    // administrators only.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    return IsPlainFolder(folder);
}

std::string Paths::ConfigHome() {
    char folder[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return {};
    }
    return folder;
}

std::string Paths::SettingsFolder() {
    const std::string home = ConfigHome();
    return home.empty() ? std::string() : WithSeparator(home) + "kestrel\\";
}

bool Paths::EnsureSettingsFolder() {
    const std::string folder = SettingsFolder();
    if (folder.empty()) return false;
    CreateDirectoryA(ConfigHome().c_str(), nullptr);  // the profile's own, normally there
    return EnsurePrivateFolder(folder);
}

bool Paths::IsPrivateFolder(const std::string& path) {
    return !path.empty() && IsPlainFolder(WithoutSeparator(path));
}

std::string Paths::PrivateRuntimeDir() {
    return {};  // Windows has no per-session runtime folder; the temporary folder serves.
}

std::string Paths::PrivateTempDir() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n > sizeof buffer) return {};
    const std::string folder(buffer, n);
    if (!IsPlainFolder(WithoutSeparator(folder))) return {};
    return WithSeparator(folder);
}

std::string Paths::PrivateWorkDir() {
    std::string temp = PrivateTempDir();
    if (temp.empty()) return {};
    std::string work = temp + "kestrel-work";
    return EnsurePrivateFolder(work) ? WithSeparator(work) : std::string();
}

}  // namespace kestrel
