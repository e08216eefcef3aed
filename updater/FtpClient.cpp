#include "updater/FtpClient.h"

#include <algorithm>
#include <cstdio>

#include "platform/BorrowedSocket.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

// How long Close() waits for the server's answer to QUIT.
constexpr std::chrono::milliseconds kQuitWait{1000};
constexpr long kReceiveBufferBytes = 512 * 1024;
// The longest the transfer loop sleeps without looking at the transfer again. libcurl sets up a
// passive data connection without always waiting on it: left to its own poll it would sleep a
// whole second before connecting.
constexpr int kLongestPollMs = 5;

struct Sink {
    OutputFile* file;  // nullptr: only the observer takes the data
    uint64_t maxBytes;
    const FtpClient::Observer& observer;
    uint64_t written = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t total = size * count;
    if (sink->written + total > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;  // aborts the transfer
    }
    if (sink->file != nullptr && !sink->file->Write(data, total)) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += total;
    if (sink->observer) sink->observer(data, total);
    return total;
}

// Where the replies of requests without a body go: libcurl would print them on stdout.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

int StopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// One path segment for a URL: everything but unreserved characters percent-encoded.
std::string Escape(CURL* curl, const std::string& text) {
    char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace

FtpClient::FtpClient(Server server) : FtpClient(std::move(server), Bounds()) {}

FtpClient::FtpClient(Server server, Bounds bounds)
    : server_(std::move(server)),
      bounds_(bounds),
      base_("ftp://" + server_.host + ":" + std::to_string(server_.port)),
      folder_("/"),
      curl_(std::make_unique<CurlEasy>()),
      multi_(curl_multi_init()) {}

FtpClient::~FtpClient() {
    Close();
}

void FtpClient::Prepare(const std::string& url) {
    CURL* curl = curl_->get();
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, server_.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, server_.password.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl's own bounds, in its units; Perform() holds the stall bound to the millisecond (a
    // silent server, one that stops answering, one that stops sending) and the deadline.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds_.connect.count()));
    const long stallSeconds = static_cast<long>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(bounds_.stall).count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // binary (TYPE I)
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    errorBuffer_[0] = '\0';
}

CURLcode FtpClient::Perform() {
    if (cancelled_) return CURLE_ABORTED_BY_CALLBACK;
    CURL* curl = curl_->get();
    CURLM* multi = multi_.get();
    if (multi == nullptr || curl_multi_add_handle(multi, curl) != CURLM_OK) {
        lastError_ = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    // What curl_easy_perform does, with a shorter sleep between looks (kLongestPollMs); the
    // timers of the transfer (connect, response, stall) are libcurl's own and still apply.
    CURLcode rc = CURLE_OK;
    int running = 1;
    const auto start = Clock::now();
    auto lastProgress = start;
    curl_off_t lastBytes = 0;
    const char* bound = nullptr;  // the bound that ended the request
    timedOut_ = false;
    while (running > 0) {
        const auto now = Clock::now();
        curl_off_t bytes = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastProgress = now;
        }
        if (now >= bounds_.deadline) {
            bound = "the update's deadline passed";
        } else if (now - lastProgress >= bounds_.stall) {
            bound = "the server sent nothing within the stall bound";
        }
        if (bound != nullptr) {
            timedOut_ = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            snprintf(errorBuffer_, sizeof errorBuffer_, "%s", bound);
            break;
        }
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && running > 0) {
            mc = curl_multi_poll(multi, nullptr, 0, kLongestPollMs, nullptr);
        }
        if (mc != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            snprintf(errorBuffer_, sizeof errorBuffer_, "%s", curl_multi_strerror(mc));
            break;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            rc = message->data.result;
        }
    }
    // Once removed, the handle no longer reaches the connection kept in the cache: its control
    // socket is noted while it still does, for Close(). None when the connection was dropped.
    control_ = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &control_);
    curl_multi_remove_handle(multi, curl);
    if (rc == CURLE_OPERATION_TIMEDOUT) timedOut_ = true;
    if (rc != CURLE_OK) {
        lastError_ = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc);
    }
    return rc;
}

std::string FtpClient::UrlFor(const std::string& name) const {
    return base_ + folder_ + Escape(curl_->get(), name);
}

bool FtpClient::Connect() {
    if (curl_ == nullptr || curl_->get() == nullptr) return false;
    Prepare(base_ + "/");
    curl_easy_setopt(curl_->get(), CURLOPT_NOBODY, 1L);
    return Perform() == CURLE_OK;
}

bool FtpClient::ChangeDirectory(const std::string& folder) {
    if (curl_ == nullptr || curl_->get() == nullptr) return false;
    // "/%2F" makes the first step "CWD /", so the folder is found from the root of the login.
    std::string path = "/%2F";
    size_t start = 0;
    while (start < folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        if (slash > start) {
            path += Escape(curl_->get(), folder.substr(start, slash - start)) + "/";
        }
        start = slash + 1;
    }
    Prepare(base_ + path);
    curl_easy_setopt(curl_->get(), CURLOPT_NOBODY, 1L);
    if (Perform() != CURLE_OK) return false;
    folder_ = path;
    return true;
}

bool FtpClient::FileExists(const std::string& name) {
    if (curl_ == nullptr || curl_->get() == nullptr || name.empty()) return false;
    // Without a body libcurl asks for the file's size and date: a folder or a missing file
    // fails, as it does on the server and not in any cache.
    Prepare(UrlFor(name));
    curl_easy_setopt(curl_->get(), CURLOPT_NOBODY, 1L);
    return Perform() == CURLE_OK;
}

FtpClient::Result FtpClient::DownloadText(const std::string& name, std::string& text,
                                          uint64_t maxBytes) {
    return Fetch(name, nullptr, maxBytes,
                 [&text](const char* data, size_t size) { text.append(data, size); });
}

FtpClient::Result FtpClient::Download(const std::string& name, OutputFile& file, uint64_t maxBytes,
                                      const Observer& observer) {
    return Fetch(name, &file, maxBytes, observer);
}

FtpClient::Result FtpClient::Fetch(const std::string& name, OutputFile* file, uint64_t maxBytes,
                                   const Observer& observer) {
    if (curl_ == nullptr || curl_->get() == nullptr || name.empty()) return Result::kFailed;
    Sink sink{file, maxBytes, observer};
    Prepare(UrlFor(name));
    CURL* curl = curl_->get();
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = Perform();
    if (rc == CURLE_OK) return Result::kDone;
    if (cancelled_) return Result::kCancelled;
    if (sink.tooLarge) return Result::kTooLarge;
    return Result::kFailed;
}

void FtpClient::Close() {
    if (curl_ != nullptr && curl_->get() != nullptr && multi_ != nullptr) {
        // libcurl's own QUIT waits for the answer as long as any reply: the session's end must
        // not hold up what follows it. QUIT is sent here and its answer awaited for a second;
        // then the connection is shut, so libcurl's own farewell fails at once.
        if (control_ != CURL_SOCKET_BAD) {
            BorrowedSocket control(static_cast<std::intptr_t>(control_));
            if (control.Send("QUIT\r\n")) control.WaitReadable(kQuitWait);
            control.ShutDown();
        }
    }
    control_ = CURL_SOCKET_BAD;
    multi_.reset();
    curl_.reset();
}

}  // namespace kestrel
