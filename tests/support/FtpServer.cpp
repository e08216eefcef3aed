/*
 * Starts the FTP server script under the program named by KESTREL_PYTHON3, serving root() with the
 * fixed user and password, optionally trickling its data. The constructor blocks until the script
 * prints its port, and the child process lives as long as this object.
 */
#include "tests/support/FtpServer.h"

#include <filesystem>

#include "tests/support/ChildProcess.h"

namespace kestrel::test {

struct FtpServer::Run {
    // The interpreter runs the script given first in args.
    explicit Run(const std::vector<std::string>& args) : process(KESTREL_PYTHON3, args) {}
    ChildProcess process;
};

// Defined here, where Run is complete; destroying run_ ends the server process.
FtpServer::~FtpServer() = default;

FtpServer::FtpServer(int trickleBytesPerSecond) {
    std::filesystem::create_directories(UpdateFolder());
    std::vector<std::string> args{
        KESTREL_FTP_SERVER_SCRIPT, "--root", root(), "--user", kUser, "--password", kPassword};
    if (trickleBytesPerSecond > 0) {
        args.insert(args.end(), {"--trickle", std::to_string(trickleBytesPerSecond)});
    }
    run_ = std::make_unique<Run>(args);
    // 0 when the script printed no port within the default time-out.
    port_ = run_->process.WaitForPort("ftp port (\\d+)");
}

std::string FtpServer::Output() const {
    return run_->process.Stderr();
}

}  // namespace kestrel::test
