#include "tests/support/FtpServer.h"

#include <filesystem>

namespace kestrel::test {

FtpServer::FtpServer() {
    std::filesystem::create_directories(UpdateFolder());
    process_ = std::make_unique<ChildProcess>(
        KESTREL_PYTHON3, std::vector<std::string>{KESTREL_FTP_SERVER_SCRIPT, "--root", root(),
                                                  "--user", kUser, "--password", kPassword});
    port_ = process_->WaitForPort("ftp port (\\d+)");
}

void FtpServer::Put(const std::string& name, const std::string& content) const {
    TempDir::Write(UpdateFolder() + name, content);
}

}  // namespace kestrel::test
