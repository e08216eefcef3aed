#pragma once

#include <string>

namespace kestrel::test {

// Points the process at private folders for one test run, so tests never touch the user's
// files: the temporary folder (and on Linux the runtime folder) at tempFolder, the user's
// configuration home at configFolder. Called once by the test entry point before any test runs.
void UsePrivateFolders(const std::string& tempFolder, const std::string& configFolder);

// Sets the environment variable name to value, or removes it when value is null.
void SetVariable(const char* name, const char* value);

// The variable that names the user's temporary folder: TMPDIR on Linux, TMP on Windows.
const char* TempFolderVariable();

// Local time as the time zone tz ("UTC") gives it, for this process (TZ, then tzset).
void UseTimeZone(const char* tz);

}  // namespace kestrel::test
