#include "agent/server/HttpClient.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "agent/server/CookieMerge.h"
#include "platform/CodePage.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

constexpr const char* kFormContentType = "Content-Type:application/x-www-form-urlencoded";
constexpr size_t kReadPiece = 1023;  // the platform read the body 1023 bytes at a time

// What the callbacks of one exchange collect.
struct Transfer {
    using Clock = std::chrono::steady_clock;
    // The current rate window: its start and the bytes moved (sent plus received) by then.
    Clock::time_point windowStart = Clock::now();
    curl_off_t windowMoved = 0;
    std::chrono::milliseconds window{0};
    curl_off_t minBytesPerWindow = 0;
    const std::atomic<bool>* stop = nullptr;
    std::chrono::milliseconds stopGrace{0};
    std::optional<Clock::time_point> stopSeen;  // when the stop flag was first seen set
    size_t maxReply = 0;
    std::string raw;                         // body bytes as received
    bool overflow = false;                   // body longer than maxReply
    std::vector<std::string> setCookies;     // Set-Cookie values of the final header block
    bool headersDone = false;                // the final header block ended
    Clock::time_point headersAt;             // when it ended
    std::chrono::milliseconds bodyBound{0};  // after headersAt; 0: none
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (n > exchange->maxReply - exchange->raw.size()) {
        exchange->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    try {
        exchange->raw.append(data, n);
    } catch (...) {
        exchange->overflow = true;
        return 0;
    }
    return n;
}

// Called by libcurl about once a second and on every transfer; a non-zero result aborts.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* exchange = static_cast<Transfer*>(user);
    const auto now = Transfer::Clock::now();
    if (exchange->stop != nullptr && exchange->stop->load()) {
        if (!exchange->stopSeen) exchange->stopSeen = now;
        if (now - *exchange->stopSeen >= exchange->stopGrace) return 1;
    }
    if (exchange->headersDone && exchange->bodyBound.count() > 0 &&
        now - exchange->headersAt >= exchange->bodyBound) {
        return 1;
    }
    if (now - exchange->windowStart < exchange->window) return 0;
    const curl_off_t moved = received + sent;
    if (moved - exchange->windowMoved < exchange->minBytesPerWindow) return 1;
    exchange->windowStart = now;
    exchange->windowMoved = moved;
    return 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    try {
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            // A new header block (after an interim 1xx reply): only the last one counts.
            exchange->setCookies.clear();
            exchange->headersDone = false;
        } else if (line == "\r\n" || line == "\n") {
            exchange->headersDone = true;
            exchange->headersAt = Transfer::Clock::now();
        } else if (line.size() >= 11 && strncasecmp(line.data(), "Set-Cookie:", 11) == 0) {
            std::string_view value = line.substr(11);
            while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
            while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
            exchange->setCookies.emplace_back(value);
        }
    } catch (...) {
        return 0;
    }
    return n;
}

// Host names as a site writes them: DNS names and IPv4 addresses. Anything else (user info,
// blanks, control characters) would change what libcurl connects to, so it fails the request.
bool IsPlainHost(const std::string& host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

// The request target for an object path. Bytes that cannot stand in a request line (controls
// and blanks) fail the request; bytes above 0x7F are percent-escaped.
bool RequestTarget(const std::string& path, std::string& target) {
    static const char kHex[] = "0123456789ABCDEF";
    target.assign(path.empty() || path[0] != '/' ? "/" : "");
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7F) return false;
        if (c >= 0x80) {
            target.push_back('%');
            target.push_back(kHex[c >> 4]);
            target.push_back(kHex[c & 15]);
        } else {
            target.push_back(static_cast<char>(c));
        }
    }
    return true;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Index of the first byte >= 0x80, or npos.
size_t FirstHighByte(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits) break;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
    }
    return std::string_view::npos;
}

// Index of the last byte >= 0x80; the caller knows there is one.
size_t LastHighByte(std::string_view text) {
    size_t end = text.size();
    while (end >= 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + end - 8, 8);
        if (word & kHighBits) break;
        end -= 8;
    }
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) < 0x80) --end;
    return end - 1;
}

}  // namespace

HttpClient::HttpClient() : HttpClient(Timeouts{}) {}

HttpClient::HttpClient(const Timeouts& timeouts) : timeouts_(timeouts) {}

HttpClient::Timeouts HttpClient::CommandTimeouts() {
    Timeouts timeouts;
    timeouts.exchangeMs = 60000;
    return timeouts;
}

HttpClient::Timeouts HttpClient::UploadTimeouts() {
    Timeouts timeouts;
    timeouts.replyBodyMs = static_cast<int>(timing::Scaled(timing::kUploadReplyBodyMs).count());
    return timeouts;
}

std::string HttpClient::Post(const std::string& url, std::string body) {
    return Request(url, "", std::move(body), true);
}

std::string HttpClient::PostForm(const std::string& url, std::string body) {
    return Request(url, "", std::move(body), true);
}

void HttpClient::SplitUrl(const std::string& url, std::string& host, std::string& path) {
    size_t start = 0;
    if (url.size() >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0) {
        start = 7;
    } else {
        while (start < url.size() && url[start] == '/') ++start;
    }
    size_t slash = url.find('/', start);
    if (slash == std::string::npos) return;
    host = url.substr(start, slash - start);
    size_t rest = slash;
    while (rest < url.size() && url[rest] == '/') ++rest;
    path = url.substr(rest);
}

bool HttpClient::SplitHostPort(const std::string& hostText, std::string& host, int& port) {
    size_t colon = hostText.find(':');
    if (colon == std::string::npos || colon == 0) {
        host = hostText;
        port = 80;
        return true;
    }
    host = hostText.substr(0, colon);
    long value = 0;
    for (size_t i = colon + 1; i < hostText.size() && hostText[i] >= '0' && hostText[i] <= '9';
         ++i) {
        value = value * 10 + (hostText[i] - '0');
        if (value > 65535) return false;
    }
    port = static_cast<int>(value);
    return true;
}

std::string HttpClient::ReadBody(std::string_view rawBody) {
    std::string text;
    text.reserve(rawBody.size());
    for (size_t at = 0; at < rawBody.size(); at += kReadPiece) {
        std::string_view piece = rawBody.substr(at, kReadPiece);
        text.append(piece.substr(0, piece.find('\0')));
    }
    return Utf8ToAnsi(text);
}

void HttpClient::SaveCookies(const std::vector<std::string>& setCookieValues) {
    MergeSetCookies(m_cookies, setCookieValues);
}

std::string HttpClient::AnsiToUtf8(std::string_view text) {
    std::string out(text.substr(0, text.find('\0')));
    AnsiToUtf8InPlace(out);
    return out;
}

void HttpClient::AnsiToUtf8InPlace(std::string& text) {
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    const std::string codeSet = CodePage::AnsiCodeSet();
    if (!CodePage::AsciiSpansConvertAlone(codeSet)) {
        text = CodePage::AnsiToUtf8(text);
        return;
    }
    size_t first = FirstHighByte(text);
    if (first == std::string::npos) return;  // ASCII is the same in both
    // Only the span from the first to one past the last non-ASCII byte goes through iconv: in
    // such a code page every multi-byte character starts with a byte >= 0x80 and has at most
    // one ASCII byte after its last such byte, so the split gives the same bytes.
    size_t end = std::min(LastHighByte(text) + 2, text.size());
    std::string converted = CodePage::Convert(std::string_view(text).substr(first, end - first),
                                              codeSet.c_str(), "UTF-8");
    text.replace(first, end - first, converted);
}

std::string HttpClient::Utf8ToAnsi(std::string_view text) {
    return CodePage::Utf8ToAnsi(text);
}

std::string HttpClient::Request(const std::string& url, const std::string& headers,
                                std::string body, bool post) {
    try {
        if (post) AnsiToUtf8InPlace(body);
        Reply reply =
            Exchange(url, headers, post ? std::string_view(body) : std::string_view(), post);
        Diagnose(url, reply);
        return reply.Accepted() ? std::move(reply.text) : std::string();
    } catch (...) {
        return "";
    }
}

HttpClient::Reply HttpClient::PostWire(const std::string& url, std::string_view wireBody) {
    try {
        Reply reply = Exchange(url, "", wireBody, true);
        Diagnose(url, reply);
        return reply;
    } catch (...) {
        Reply reply;
        reply.error = "out of memory";
        return reply;
    }
}

void HttpClient::Diagnose(const std::string& url, const Reply& reply) const {
    // One line per cause on standard error; the callers' log lines stay as they are. An exchange
    // cut short by the shutdown is no fault of the server's.
    if (reply.Accepted()) {
        Diagnostics::Clear(kDiagnosticTopic);
    } else if (stop_ == nullptr || !stop_->load()) {
        const std::string server = "central server " + CodePage::AnsiToUtf8(url);
        Diagnostics::SayChanged(
            kDiagnosticTopic,
            reply.status != 0
                ? server + " answered with an error: HTTP " + std::to_string(reply.status)
                : server + " unreachable: " + reply.error + " (ServerAddr, the network)");
    }
}

HttpClient::Reply HttpClient::Exchange(const std::string& url, const std::string& headers,
                                       std::string_view wireBody, bool post) {
    Reply reply;
    std::string hostText;
    std::string path = "/";
    SplitUrl(url, hostText, path);
    std::string host;
    int port = 80;
    if (!SplitHostPort(hostText, host, port) || !IsPlainHost(host)) {
        reply.error = "no usable host in the address";
        return reply;
    }
    if (port == 0) port = 80;
    std::string target;
    if (!RequestTarget(path, target)) {
        reply.error = "unusable path in the address";
        return reply;
    }

    CURL* curl = m_session.get();
    if (curl == nullptr) {
        reply.error = "no HTTP session";
        return reply;
    }
    curl_easy_reset(curl);

    CurlHeaderList list;
    bool haveCookieHeader = false;
    bool listOk = true;
    for (size_t start = 0; start < headers.size();) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) continue;
        if (strncasecmp(line.c_str(), "Cookie:", 7) == 0) haveCookieHeader = true;
        listOk = listOk && list.Append(line.c_str());
    }
    if (!m_cookies.empty() && !haveCookieHeader) {
        listOk = listOk && list.Append(("Cookie: " + m_cookies).c_str());
    }
    // curl would add its own Accept and, for larger bodies, Expect: 100-continue; the agent
    // sends neither. With our Content-Type present curl adds no second one.
    listOk = listOk && list.Append("Accept:") && list.Append("Expect:");
    if (post) listOk = listOk && list.Append(kFormContentType);
    if (!listOk) {
        reply.error = "out of memory";
        return reply;
    }

    const std::string baseUrl = "http://" + host + ":" + std::to_string(port) + "/";
    const std::string userAgent = Paths::ApplicationName();
    Transfer exchange;
    curl_easy_setopt(curl, CURLOPT_URL, baseUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connectMs));
    exchange.window = std::chrono::milliseconds(std::max(timeouts_.stallMs, 1));
    exchange.minBytesPerWindow = std::max<curl_off_t>(
        1, static_cast<curl_off_t>(timeouts_.minBytesPerSecond) * exchange.window.count() / 1000);
    exchange.stop = stop_;
    exchange.stopGrace = std::chrono::milliseconds(timeouts_.stopGraceMs);
    exchange.maxReply = timeouts_.maxReplyBytes;
    exchange.bodyBound = std::chrono::milliseconds(std::max(timeouts_.replyBodyMs, 0));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.exchangeMs));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(wireBody.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, wireBody.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Leave no pointer into this frame behind in the handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

    if (!exchange.headersDone) {
        reply.error = rc == CURLE_OK ? "no reply" : curl_easy_strerror(rc);
        return reply;
    }
    reply.status = status;
    if (status != 200) return reply;
    // The reply was accepted: its cookies count even when reading its body fails.
    if (rc == CURLE_OK && !exchange.overflow) reply.text = ReadBody(exchange.raw);
    SaveCookies(exchange.setCookies);
    return reply;
}

}  // namespace kestrel
