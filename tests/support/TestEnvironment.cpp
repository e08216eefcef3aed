/*
 * Linux environment helpers, each setting variables with overwrite on, so every call replaces any
 * earlier value.
 */
#include "tests/support/TestEnvironment.h"

#include <stdlib.h>
#include <time.h>

namespace kestrel::test {

void UsePrivateFolders(const std::string& tempFolder, const std::string& configFolder) {
    setenv("TMPDIR", tempFolder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    // The runtime folder shares tempFolder.
    setenv("XDG_RUNTIME_DIR", tempFolder.c_str(), 1);
}

void SetVariable(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

const char* TempFolderVariable() {
    return "TMPDIR";
}

void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ, so later mktime and localtime calls use the new zone.
    tzset();
}

}  // namespace kestrel::test
