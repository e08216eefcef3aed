// The FTP session's end against a server that never answers QUIT: the session closes within
// about a second, so what follows it (the window's close) is not held up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/RawSocket.h"
#include "updater/FtpClient.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::RawSocket;

// Logs one client in, then reads whatever comes and answers nothing more.
class MuteAfterLoginServer {
  public:
    MuteAfterLoginServer() : listener_(RawSocket::ListenOnLoopback()) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~MuteAfterLoginServer() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return listener_.LocalPort(); }
    bool sawQuit() const { return sawQuit_; }

  private:
    void Serve() {
        RawSocket client = listener_.Accept(5000);
        if (!client.valid()) return;
        client.SendAll("220 test\r\n");
        std::string pending;
        while (!stop_) {
            if (!client.ReceiveSome(pending, 50)) {
                if (client.PeerClosed()) return;
                continue;
            }
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line.rfind("USER", 0) == 0) {
                    client.SendAll("331 password\r\n");
                } else if (line.rfind("PASS", 0) == 0) {
                    client.SendAll("230 in\r\n");
                } else if (line.rfind("PWD", 0) == 0) {
                    client.SendAll("257 \"/\"\r\n");
                } else if (line.rfind("QUIT", 0) == 0) {
                    sawQuit_ = true;  // and no answer
                } else {
                    client.SendAll("200 ok\r\n");
                }
            }
        }
    }

    RawSocket listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawQuit_{false};
};

TEST(FtpClientTest, ClosingASessionWhoseServerNeverAnswersTakesAboutASecond) {
    MuteAfterLoginServer server;
    FtpClient ftp({"127.0.0.1", server.port(), "user", "secret"});
    ASSERT_TRUE(ftp.Connect()) << ftp.lastError();
    const auto start = std::chrono::steady_clock::now();
    ftp.Close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(server.sawQuit());
    EXPECT_FALSE(ftp.FileExists("update.ini"));  // closed for good
}

}  // namespace
}  // namespace kestrel
