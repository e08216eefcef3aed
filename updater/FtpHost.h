#pragma once

#include <string>

namespace kestrel {

// The FTP server's host, taken from the updater's command line (the address the central server
// handed to the agent).
class FtpHost {
  public:
    // Every space removed; a leading "http:" (any case) dropped with a "//" after it; the text cut
    // at the first "/" unless that is its first character. May be empty.
    static std::string FromCommandLine(const std::string& commandLine);

    // Whether host can be a connection's host name as it stands: a DNS name or IPv4 address
    // (letters, digits, '.', '-', '_') or an IPv6 address in brackets. Anything else, such as the
    // "ftp:" left of an ftp:// address, a port, a user part or a path, cannot, and the connection
    // fails without a packet sent.
    static bool IsUsable(const std::string& host);
};

}  // namespace kestrel
