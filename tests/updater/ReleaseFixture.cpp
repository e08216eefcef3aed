#include "tests/updater/ReleaseFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "updater/AgentProcesses.h"

namespace kestrel::test {

void MakeProgramFolder(const TempDir& dir, const std::string& agent, const std::string& agentIni) {
    // With default options copy_file throws when the target exists, so each call needs a folder
    // that holds no agent yet.
    std::filesystem::copy_file("/bin/sleep", dir.File(agent));
    TempDir::Write(dir.File("update.ini"), "[TextCaption]\nfileName=" + agent + "\n");
    TempDir::Write(dir.File(agent + ".ini"), agentIni);
    TempDir::Write(dir.File("update"), "old updater");
}

std::unique_ptr<ChildProcess> StartStandInAgent(const std::string& path) {
    auto agent = std::make_unique<ChildProcess>(path, std::vector<std::string>{"60"});
    // Polls up to 200 times at 10 ms, about two seconds, and returns the child even if it was
    // never seen running, so callers that need it running check for themselves.
    for (int i = 0; i < 200 && !AgentProcesses::IsProcessRunning(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return agent;
}

UpdateProcedure::Setup ReleaseSetup(const TempDir& dir, const FtpServer& server,
                                    const std::string& commandLine, const std::string& password,
                                    const std::string& publisherKey) {
    UpdateProcedure::Setup setup;
    setup.programDir = dir.path();
    setup.iniPath = dir.File("update.ini");
    setup.commandLine = commandLine;
    // The publisher key goes last; the header gives "" as the default, meaning no key.
    setup.ftp = {FtpServer::kUser, password, server.port(), publisherKey};
    // Reports every start as done without launching anything; tests that need to see what was
    // opened replace it.
    setup.open = [](const std::string&) { return true; };
    return setup;
}

}  // namespace kestrel::test
