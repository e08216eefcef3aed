// Asks the cross-built static libcurl what it is: HTTP and FTP must be there, nothing with TLS.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::printf("libcurl: curl_global_init failed\n");
        return 1;
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string protocols;
    bool http = false;
    bool ftp = false;
    bool secure = false;
    for (const char* const* p = info->protocols; *p != nullptr; ++p) {
        protocols += std::string(protocols.empty() ? "" : " ") + *p;
        http = http || std::strcmp(*p, "http") == 0;
        ftp = ftp || std::strcmp(*p, "ftp") == 0;
        secure = secure || std::strcmp(*p, "https") == 0 || std::strcmp(*p, "ftps") == 0;
    }
    CURL* easy = curl_easy_init();
    // The error texts are built in: the agent logs them.
    const bool texts =
        std::strcmp(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server") == 0;
    const bool ok =
        http && ftp && !secure && texts && info->ssl_version == nullptr && easy != nullptr;
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    std::printf("%s libcurl %s: %s\n", ok ? "ok" : "libcurl: wrong build,", info->version,
                protocols.c_str());
    return ok ? 0 : 1;
}
