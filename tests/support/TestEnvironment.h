#pragma once

#include <string>

namespace kestrel::test {

// Points the process at private folders for one test run, so tests never touch the user's
// files: the temporary folder (and on Linux the runtime folder) at tempFolder, the user's
// configuration home at configFolder. Called once by the test entry point before any test runs.
void UsePrivateFolders(const std::string& tempFolder, const std::string& configFolder);

}  // namespace kestrel::test
