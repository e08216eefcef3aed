// The program and temporary folders as the Win32 calls report them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

// The test program's file is platform_test.exe, and ModuleDirectory plus that name gives back
// ExecutablePath exactly.
TEST(Win32Paths, ExecutableIsThisTestProgram) {
    const std::string exe = Paths::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(GetFileAttributesA(exe.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(Paths::ApplicationName(), "platform_test");
    const std::string folder = Paths::ModuleDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(folder + "platform_test.exe", exe);
}

// The extension is found in the file name after the last separator of either kind: in
// C:\v1.2\Kestrel the dot belongs to the folder, so .ini is appended. UPDATE.EXE keeps its name's
// case and ends in .ini.
TEST(Win32Paths, ProfilePathReplacesTheExtensionOfTheFileNameOnly) {
    const struct {
        const char* exe;
        const char* ini;
    } cases[] = {
        {"C:\\Kestrel\\Kestrel.exe", "C:\\Kestrel\\Kestrel.ini"},
        {"C:\\Kestrel\\UPDATE.EXE", "C:\\Kestrel\\UPDATE.ini"},
        {"C:\\v1.2\\Kestrel", "C:\\v1.2\\Kestrel.ini"},
        {"C:/v1.2/Kestrel", "C:/v1.2/Kestrel.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::ProfilePathFor(c.exe), c.ini) << c.exe;
}

// Programs are .exe files; a folder ends at either separator.
TEST(Win32Paths, ProgramFileNamesAndFolders) {
    EXPECT_EQ(Paths::ProgramFileName("update"), "update.exe");
    EXPECT_EQ(Paths::ProgramFileName("update1"), "update1.exe");
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\Kestrel\\Kestrel.exe", "C:\\Kestrel\\"},
        {"C:/Kestrel/Kestrel.exe", "C:/Kestrel/"},
        {"C:\\Kestrel/bin\\Kestrel.exe", "C:\\Kestrel/bin\\"},
        {"Kestrel.exe", ""},
    };
    // FolderOf keeps everything up to and including the last separator of either kind; a bare file
    // name has no folder.
    for (const auto& c : cases) EXPECT_EQ(Paths::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(Paths::SubFolder("C:\\Kestrel\\", "spool"), "C:\\Kestrel\\spool\\");
}

TEST(Win32Paths, TemporaryFolderIsTheOneTmpNames) {
    // The test entry point pointed TMP at a fresh folder of this run.
    char tmp[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("TMP", tmp, sizeof tmp), 0u);
    std::string expected = tmp;
    // A trailing backslash is added when TMP lacks one, matching the form PrivateTempDir returns.
    if (expected.back() != '\\') expected += '\\';
    EXPECT_EQ(Paths::PrivateTempDir(), expected);

    const std::string work = Paths::PrivateWorkDir();
    EXPECT_EQ(work, expected + "kestrel-work\\");
    EXPECT_TRUE(Paths::IsPrivateFolder(work));
    // A second call finds the folder the first one made and returns the same path.
    EXPECT_EQ(Paths::PrivateWorkDir(), work);  // made once, found again
}

}  // namespace
}  // namespace kestrel
