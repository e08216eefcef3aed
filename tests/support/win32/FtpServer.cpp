// The FTP server of the Windows tests: the same Python server, run beside them as a Linux
// program (Wine starts it), serving a folder of the test's own.
#include "tests/support/FtpServer.h"

#include <filesystem>
#include <regex>

#include "tests/support/win32/UnixProgram.h"

namespace kestrel::test {

struct FtpServer::Run {
    explicit Run(const std::vector<std::string>& args)
        : process(KESTREL_PYTHON3, args, "ftp port ", 10000) {}
    UnixProgram process;
};

FtpServer::~FtpServer() = default;

FtpServer::FtpServer(int trickleBytesPerSecond) {
    std::filesystem::create_directories(std::filesystem::u8path(UpdateFolder()));
    std::vector<std::string> args{KESTREL_FTP_SERVER_SCRIPT,
                                  "--root",
                                  UnixProgram::UnixPath(root()),
                                  "--user",
                                  kUser,
                                  "--password",
                                  kPassword};
    if (trickleBytesPerSecond > 0) {
        args.insert(args.end(), {"--trickle", std::to_string(trickleBytesPerSecond)});
    }
    run_ = std::make_unique<Run>(args);
    std::smatch match;
    const std::string log = run_->process.Log();
    if (std::regex_search(log, match, std::regex("ftp port (\\d+)"))) {
        port_ = std::stoi(match[1].str());
    }
}

std::string FtpServer::Output() const {
    return run_->process.Log();
}

}  // namespace kestrel::test
