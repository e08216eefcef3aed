// The profile semantics where the system's own profile calls differ from Linux's.
#include <gtest/gtest.h>

#include <string>

#include "platform/ProfileFile.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// An empty value counts as missing for the system's integer read.
TEST(Win32ProfileFile, ReadIntOfAnEmptyValueIsTheDefault) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TempDir::Write(path, "[General]\r\nN=\r\n");
    EXPECT_EQ(ProfileFile::ReadInt(path, "General", "N", 5), 5);
}

}  // namespace
}  // namespace kestrel
