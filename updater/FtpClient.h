#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/server/CurlEasy.h"
#include "platform/OutputFile.h"

namespace kestrel {

// The updater's FTP session over libcurl: one control connection, logged in once and reused for
// every look-up and transfer; passive mode, binary transfers, files only ever read.
//
// Every call blocks the calling thread (the update worker), within bounds: a connection that is
// not made within connect, a request during which nothing arrives (no reply, no byte of a file)
// for stall, and anything still going at the session's deadline fail with lastError() saying
// which bound ended it. A server that trickles a few bytes now and then is ended by the deadline.
// Cancel() may be called from any thread: the call in progress, and every later one, then fails
// soon with kCancelled. The password is handed to libcurl only; it never appears in a URL, a
// message or lastError().
class FtpClient {
  public:
    struct Server {
        std::string host;  // a usable host (FtpHost::IsUsable)
        int port = 0;
        std::string user;
        std::string password;
    };
    struct Bounds {
        std::chrono::milliseconds connect{10000};
        std::chrono::milliseconds stall{60000};
        std::chrono::steady_clock::time_point deadline =
            std::chrono::steady_clock::time_point::max();
    };
    enum class Result { kDone, kFailed, kTooLarge, kCancelled };

    explicit FtpClient(Server server);
    FtpClient(Server server, Bounds bounds);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connects and logs in. False when the server cannot be reached or refuses the login.
    bool Connect();
    // Later look-ups and downloads name files in folder (an absolute path below the login's
    // root, such as "/update/KestrelUpdate") when it exists; otherwise they stay where they were
    // (first the folder the login starts in) and false is returned.
    bool ChangeDirectory(const std::string& folder);
    // Whether name is a file in the current folder, asked of the server each time.
    bool FileExists(const std::string& name);
    // Sees every piece of a download as it arrives, after it has been written.
    using Observer = std::function<void(const char* data, size_t size)>;

    // Appends the file name of the current folder to file. kTooLarge when it is longer than
    // maxBytes (what arrived so far has been written); kFailed for anything the server, the
    // network or the local write refused. The transfer stops as soon as it passes maxBytes,
    // without waiting for the rest.
    Result Download(const std::string& name, OutputFile& file, uint64_t maxBytes,
                    const Observer& observer = {});
    // The same into memory: the file name of the current folder is appended to *text.
    Result DownloadText(const std::string& name, std::string& text, uint64_t maxBytes);
    // Ends the session: QUIT, waiting at most about a second for the server's answer; later calls
    // fail.
    void Close();

    void Cancel() { cancelled_ = true; }
    // libcurl's description of the last failure, for diagnostics.
    const std::string& lastError() const { return lastError_; }
    // Whether the last request was ended by the stall bound or the deadline.
    bool timedOut() const { return timedOut_; }

  private:
    // Resets the handle's options to a request for url (the connection stays open).
    void Prepare(const std::string& url);
    CURLcode Perform();
    std::string UrlFor(const std::string& name) const;
    // A download into file, or to the observer alone when file is nullptr.
    Result Fetch(const std::string& name, OutputFile* file, uint64_t maxBytes,
                 const Observer& observer);

    // The session's connection lives in the cache of multi_; each request is one easy transfer
    // driven through it (see Perform).
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    Server server_;
    Bounds bounds_;
    std::string base_;    // "ftp://host:port"
    std::string folder_;  // URL path of the current folder, "/" or "/%2Fupdate/KestrelUpdate/"
    std::unique_ptr<CurlEasy> curl_;
    std::unique_ptr<CURLM, MultiCleanup> multi_;
    std::atomic<bool> cancelled_{false};
    std::string lastError_;
    bool timedOut_ = false;
    curl_socket_t control_ = CURL_SOCKET_BAD;  // the cached connection's control socket
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace kestrel
