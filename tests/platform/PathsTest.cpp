// Private folders: made for this user only, and a file is never taken for one.
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

TEST(PathsTest, AFileIsNoPrivateFolder) {
    test::TempDir dir;
    const std::string file = dir.File("plain");
    test::TempDir::Write(file, "x");
    EXPECT_FALSE(Paths::IsPrivateFolder(file));
    EXPECT_FALSE(Paths::EnsurePrivateFolder(file));
    EXPECT_TRUE(Paths::EnsurePrivateFolder(dir.File("made")));
    EXPECT_TRUE(Paths::IsPrivateFolder(dir.File("made")));
}

}  // namespace
}  // namespace kestrel
