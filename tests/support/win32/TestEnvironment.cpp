// On Windows the temporary folder is what GetTempPath finds in TMP (then TEMP). The user's
// configuration home is the shell's application-data folder, which no variable moves; the
// agent's Windows units keep nothing there (secrets are sealed by the system, autostart is a
// registry value).
#include "tests/support/TestEnvironment.h"

#include <stdlib.h>
#include <time.h>

namespace kestrel::test {

void UsePrivateFolders(const std::string& tempFolder, const std::string&) {
    // _putenv_s sets the runtime's copy and the process environment the system calls read.
    _putenv_s("TMP", tempFolder.c_str());
    _putenv_s("TEMP", tempFolder.c_str());
}

void SetVariable(const char* name, const char* value) {
    _putenv_s(name, value != nullptr ? value : "");  // an empty value removes the variable
}

const char* TempFolderVariable() {
    return "TMP";
}

void UseTimeZone(const char* tz) {
    _putenv_s("TZ", tz);
    _tzset();
}

}  // namespace kestrel::test
