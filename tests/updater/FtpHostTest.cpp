// The FTP host taken from the updater's command line.
#include <gtest/gtest.h>

#include "updater/FtpHost.h"

namespace kestrel {
namespace {

TEST(FtpHostTest, ReducesTheCommandLineToAHost) {
    struct Case {
        const char* commandLine;
        const char* host;
        bool usable;
    };
    const Case cases[] = {
        {"http://10.1.2.3/anything", "10.1.2.3", true},
        {"  http://10.1.2.3/anything  ", "10.1.2.3", true},
        {"h t t p://10.1.2.3/a b", "10.1.2.3", true},  // every space goes first
        {"HTTP://update.example.org/x", "update.example.org", true},
        {"Http:10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.3", true},
        {"ftp.example.org/path", "ftp.example.org", true},
        {"ftp://10.1.2.3/", "ftp:", false},  // another scheme is not reduced
        {"ftp:", "ftp:", false},
        {"", "", false},
        {"   ", "", false},
        {"/x", "/x", false},  // a slash in first place is not cut
        {"http://", "", false},
        {"http:///x", "/x", false},
        {"http://[::1]/x", "[::1]", true},
        {"http://10.1.2.3:8080/x", "10.1.2.3:8080", false},  // a port is not a host
        {"http://user@10.1.2.3/", "user@10.1.2.3", false},
        {"http://10.1.2.3?x#y", "10.1.2.3?x#y", false},
        {"-oProxy=x", "-oProxy=x", false},
    };
    for (const Case& c : cases) {
        const std::string host = FtpHost::FromCommandLine(c.commandLine);
        EXPECT_EQ(host, c.host) << "command line: '" << c.commandLine << "'";
        EXPECT_EQ(FtpHost::IsUsable(host), c.usable) << "host: '" << host << "'";
    }
}

}  // namespace
}  // namespace kestrel
