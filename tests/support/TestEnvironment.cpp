#include "tests/support/TestEnvironment.h"

#include <stdlib.h>

namespace kestrel::test {

void UsePrivateFolders(const std::string& tempFolder, const std::string& configFolder) {
    setenv("TMPDIR", tempFolder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tempFolder.c_str(), 1);
}

}  // namespace kestrel::test
