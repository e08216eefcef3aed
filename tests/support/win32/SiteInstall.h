#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::test {

// The Windows installer run as a site's deployment runs it: silently, waited for.

// Runs a command line as it stands and waits for its end: NSIS takes /D= and _?= only unquoted
// and last on the line. The exit code, or -1 when it did not start or end within two minutes.
int RunToEnd(std::wstring line);

// setup /S [/D=folder]: the installer's exit code.
int InstallSilently(const std::filesystem::path& setup,
                    const std::optional<std::filesystem::path>& folder);

// The uninstaller of folder with /S and switches, as Windows runs it but waited for: NSIS's
// uninstaller copies itself out of the program folder and runs the copy with _?=FOLDER, so that
// it can delete itself; the copy goes to scratch. Its exit code.
int UninstallSilently(const std::filesystem::path& folder, const std::wstring& switches,
                      const std::filesystem::path& scratch);

std::wstring Quoted(const std::filesystem::path& path);

}  // namespace kestrel::test
