#pragma once

#include <curl/curl.h>

namespace kestrel {

// One libcurl easy handle, owned for the life of the object. It stands for the internet session
// of an HttpClient: the handle keeps its connection and DNS caches between requests, and every
// request resets its options before setting them anew.
//
// libcurl's process-wide initialisation is done once, on first construction, in a thread-safe way.
// A handle belongs to the thread that uses it; it is never shared.
class CurlEasy {
  public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // nullptr when libcurl could not make a handle; every request then fails.
    CURL* get() const { return handle_; }

  private:
    CURL* handle_ = nullptr;
};

// A curl_slist of request headers, freed on scope exit.
class CurlHeaderList {
  public:
    CurlHeaderList() = default;
    ~CurlHeaderList() { curl_slist_free_all(list_); }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // Returns false when libcurl could not copy the line (out of memory).
    bool Append(const char* line) {
        curl_slist* grown = curl_slist_append(list_, line);
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

}  // namespace kestrel
