// Test entry point shared by every test program: a private temporary folder and configuration
// home per run, so tests never touch the user's files, and a QCoreApplication-free start (tests
// that need Qt make their own application object).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string base = std::filesystem::temp_directory_path().string() + "/kestrel-run-XXXXXX";
    if (mkdtemp(base.data()) != nullptr) {
        // Private, as the user's runtime folder must be.
        mkdir((base + "/tmp").c_str(), 0700);
        mkdir((base + "/config").c_str(), 0700);
        setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/tmp").c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return rc;
}
