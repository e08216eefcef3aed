#include "agent/server/CurlEasy.h"

#include <mutex>

namespace kestrel {

CurlEasy::CurlEasy() {
    // curl_global_init is not thread-safe on every libcurl build; run it once for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
}

CurlEasy::~CurlEasy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

}  // namespace kestrel
