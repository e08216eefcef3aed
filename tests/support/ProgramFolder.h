#pragma once

#include <string>

#include "tests/support/TempDir.h"

namespace kestrel::test {

// A private copy of the program folder for a test that starts the real agent: the executable is
// copied (so its own folder, profile file and log are the test's), the libraries beside it are
// linked to the built ones.
class ProgramFolder {
public:
    ProgramFolder();
    const std::string& path() const { return dir_.path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // Copies a built program (e.g. "Kestrel") into the folder; returns its path there.
    std::string Install(const std::string& program);

private:
    TempDir dir_;
};

}  // namespace kestrel::test
