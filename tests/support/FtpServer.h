#pragma once

#include <memory>
#include <string>

#include "tests/support/TempDir.h"

namespace kestrel::test {

// A real FTP server (pyftpdlib, tests/support/ftp_server.py) on a free loopback port, serving a
// private folder to one user with read-only rights. The update folder update/KestrelUpdate exists
// from the start. On Linux the server is a child of the test; the Windows tests run it beside
// them as a Linux program (win32/FtpServer.cpp).
class FtpServer {
  public:
    static constexpr const char* kUser = "quivi";
    static constexpr const char* kPassword = "r58?t#mwqe";

    // trickleBytesPerSecond > 0: a server that sends every file at that pace, in small bursts.
    explicit FtpServer(int trickleBytesPerSecond = 0);
    ~FtpServer();
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // The served root (the login's folder) and the update folder, ending with "/".
    const std::string& root() const { return root_.path(); }
    std::string UpdateFolder() const { return root_.path() + "update/KestrelUpdate/"; }
    // Writes a file into the update folder.
    void Put(const std::string& name, const std::string& content) const {
        TempDir::Write(UpdateFolder() + name, content);
    }
    // What the server has written: why it did not start, or what it complained of.
    std::string Output() const;

  private:
    struct Run;  // the server's process
    TempDir root_;
    std::unique_ptr<Run> run_;
    int port_ = 0;
};

}  // namespace kestrel::test
