/*
 * Builds the test's program folder inside a TempDir: the default constructor first runs the
 * BuiltInSettings one, which links the built libraries, then writes Kestrel.ini from empty keys.
 */
#include "tests/support/ProgramFolder.h"

#include <filesystem>

namespace kestrel::test {

ProgramFolder::ProgramFolder() : ProgramFolder(BuiltInSettings{}) {
    WriteSettings({});
}

ProgramFolder::ProgramFolder(BuiltInSettings) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ProgramDir(), ec)) {
        const std::string name = entry.path().filename().string();
        // Any name containing ".so" is linked, versioned names included; a failed link is ignored
        // through ec.
        if (name.find(".so") != std::string::npos) {
            fs::create_symlink(entry.path(), dir_.File(name), ec);
        }
    }
}

std::string ProgramFolder::Install(const std::string& program) {
    namespace fs = std::filesystem;
    const std::string target = dir_.File(program);
    // Called without an error code, so a failed copy throws.
    fs::copy_file(ProgramDir() + program, target, fs::copy_options::overwrite_existing);
    return target;
}

void ProgramFolder::WriteSettings(const GeneralKeys& keys) {
    WriteAgentSettings(dir_.File("Kestrel.ini"), keys);
}

}  // namespace kestrel::test
