// Test entry point shared by every test program: a private temporary folder and configuration
// home per run, so tests never touch the user's files, and a QCoreApplication-free start (tests
// that need Qt make their own application object).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::error_code ec;
    fs::path base;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && base.empty(); ++attempt) {
        fs::path candidate =
            fs::temp_directory_path(ec) / ("kestrel-run-" + std::to_string(random()));
        if (fs::create_directory(candidate, ec)) base = candidate;
    }
    if (!base.empty()) {
        // Private, as the user's runtime folder must be.
        fs::permissions(base, fs::perms::owner_all, ec);
        fs::create_directory(base / "tmp", ec);
        fs::create_directory(base / "config", ec);
        fs::permissions(base / "tmp", fs::perms::owner_all, ec);
        fs::permissions(base / "config", fs::perms::owner_all, ec);
        kestrel::test::UsePrivateFolders((base / "tmp").string(), (base / "config").string());
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!base.empty()) fs::remove_all(base, ec);
    return rc;
}
