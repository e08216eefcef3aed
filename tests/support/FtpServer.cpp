#include "tests/support/FtpServer.h"

#include <filesystem>

namespace kestrel::test {

FtpServer::FtpServer() : FtpServer(0) {}

FtpServer::FtpServer(int trickleBytesPerSecond) {
    std::filesystem::create_directories(UpdateFolder());
    std::vector<std::string> args{
        KESTREL_FTP_SERVER_SCRIPT, "--root", root(), "--user", kUser, "--password", kPassword};
    if (trickleBytesPerSecond > 0) {
        args.insert(args.end(), {"--trickle", std::to_string(trickleBytesPerSecond)});
    }
    process_ = std::make_unique<ChildProcess>(KESTREL_PYTHON3, args);
    port_ = process_->WaitForPort("ftp port (\\d+)");
}

void FtpServer::Put(const std::string& name, const std::string& content) const {
    TempDir::Write(UpdateFolder() + name, content);
}

}  // namespace kestrel::test
