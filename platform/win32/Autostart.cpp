// The agent's start at logon on Windows: the value "kestrel" under the user's Run key, holding
// the program path in quotes (a path with blanks is then one program, not a program and its
// arguments).
#include "platform/Autostart.h"

#include <windows.h>

namespace kestrel {
namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "kestrel";

// Windows paths hold neither quotes nor control characters; a text that does could not be
// quoted into one program path.
bool FitsAValue(const std::string& path) {
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"') return false;
    }
    return true;
}

}  // namespace

std::string Autostart::EntryPath() {
    return std::string("HKEY_CURRENT_USER\\") + kRunKey + "\\" + kValueName;
}

bool Autostart::Register(const std::string& executablePath, std::string* problem) {
    if (executablePath.empty()) return false;
    if (!FitsAValue(executablePath)) {
        if (problem != nullptr) *problem = "程序路径含控制字符或引号,无法写入自动启动项";
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::string value = "\"" + executablePath + "\"";
    const LONG rc =
        RegSetValueExA(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool Autostart::Unregister() {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    rc = RegDeleteValueA(key, kValueName);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::string Autostart::RegisteredPath() {
    char buffer[2 * MAX_PATH + 3];
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    std::string value(buffer);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace kestrel
