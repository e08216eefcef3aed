/*
 * Runs a minimal HTTP listener on the loopback interface that keeps each request's raw bytes for
 * the test. The constructor binds and starts the Serve thread. Serve accepts one connection at a
 * time, reads the header block and as many body bytes as Content-Length asks for, stores the bytes
 * under the lock, then passes the connection to the responder. The static Body, Header and Reply
 * helpers let tests take a request apart and build a reply without any HTTP library.
 */
#include "tests/server/RawHttpServer.h"

#include <cctype>
#include <cstdlib>

namespace kestrel::test {
namespace {

// Compares b against a starting at offset at, ignoring case; at must not exceed a.size(). For
// example, ("x: Content-Length", 3, "content-length") is true.
bool SameLetters(const std::string& a, size_t at, const std::string& b) {
    if (a.size() - at < b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[at + i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

size_t ContentLength(const std::string& head) {
    // A missing header gives 0, and strtoul reads only the leading digits, so "12abc" gives 12 and
    // "abc" gives 0.
    const std::optional<std::string> value = RawHttpServer::Header(head, "Content-Length");
    return value ? std::strtoul(value->c_str(), nullptr, 10) : 0;
}

}  // namespace

RawHttpServer::RawHttpServer(Responder responder)
    : responder_(std::move(responder)), listener_(RawSocket::ListenOnLoopback()) {
    // The socket is already listening here, so Url() works as soon as the constructor returns.
    port_ = listener_.LocalPort();
    thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    // Serve checks stop_ only between accepts, so the join also waits for a connection that is
    // being read or answered.
    stop_ = true;
    thread_.join();
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(requestsLock_);
    // Returns a copy taken under the lock, because the serving thread may be appending at the same
    // time.
    return requests_;
}

std::string RawHttpServer::Body(const std::string& request) {
    const size_t headEnd = request.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : request.substr(headEnd + 4);
}

std::optional<std::string> RawHttpServer::Header(const std::string& request,
                                                 const std::string& name) {
    const size_t headEnd = request.find("\r\n\r\n");
    size_t at = 0;
    // The search starts at 0 but a header is only matched after a line break, so the request line
    // is skipped. With no blank line, headEnd is npos and the whole text is searched.
    while ((at = request.find("\r\n", at)) != std::string::npos && at < headEnd) {
        at += 2;
        // The colon must follow the name directly, so "Host :" does not match "Host".
        if (SameLetters(request, at, name) && request.size() > at + name.size() &&
            request[at + name.size()] == ':') {
            size_t from = request.find_first_not_of(" \t", at + name.size() + 1);
            const size_t end = request.find("\r\n", at);
            // A value that is empty or all blanks becomes an empty string rather than running into
            // the next line.
            if (from == std::string::npos || from > end) from = end;
            size_t to = end;
            while (to > from && (request[to - 1] == ' ' || request[to - 1] == '\t')) --to;
            // For example, "X-A: \t12 \r\n" gives "12".
            return request.substr(from, to - from);
        }
    }
    return std::nullopt;
}

std::string RawHttpServer::Reply(int status, const std::string& body,
                                 const std::string& extraHeaders) {
    // For example, Reply(200, "ok") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
    // close\r\n\r\nok".
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Failed") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

void RawHttpServer::Serve() {
    while (!stop_) {
        RawSocket peer = listener_.Accept(50);
        if (!peer.valid()) continue;
        std::string request;
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = request.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    headEnd += 4;
                    // This is measured from the start of the request. With a 60-byte head ending
                    // in the blank line and Content-Length 5, reading stops at 65 bytes.
                    wanted = headEnd + ContentLength(request.substr(0, headEnd));
                }
            }
            if (headEnd != std::string::npos && request.size() >= wanted) break;
            // If the peer closes or sends nothing for the wait given, the partial request is still
            // recorded and answered.
            if (!peer.ReceiveSome(request, 5000)) break;
        }
        {
            std::lock_guard<std::mutex> lock(requestsLock_);
            // The request is recorded before the responder runs, so a test that is woken by the
            // reply already finds it in Requests().
            requests_.push_back(request);
        }
        responder_(peer, request);
    }
}

}  // namespace kestrel::test
