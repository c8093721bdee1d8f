#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace kelvora {

// The file the HTTPS client loads libcurl from, found the way the dynamic loader finds any library: the name
// under which this system's libcurl 4 is installed.
extern const char* const k_curlLibraryFile;

// The oldest libcurl that has every option and call the client uses (CURLOPT_PROTOCOLS_STR came with 7.85.0).
inline constexpr unsigned k_curlOldestVersion = 0x075500;

// The libcurl functions the HTTPS client calls, looked up in the library at run time.
struct curlLibrary {
    CURLcode (*GlobalInit)(long flags) = nullptr;
    void (*GlobalCleanup)() = nullptr;
    CURL* (*EasyInit)() = nullptr;
    void (*EasyCleanup)(CURL* handle) = nullptr;
    void (*EasyReset)(CURL* handle) = nullptr;
    CURLcode (*EasySetopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*EasyGetinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    const char* (*EasyStrerror)(CURLcode code) = nullptr;
    curl_slist* (*SlistAppend)(curl_slist* list, const char* line) = nullptr;
    void (*SlistFreeAll)(curl_slist* list) = nullptr;
    CURLM* (*MultiInit)() = nullptr;
    CURLMcode (*MultiCleanup)(CURLM* multi) = nullptr;
    CURLMcode (*MultiAddHandle)(CURLM* multi, CURL* handle) = nullptr;
    CURLMcode (*MultiRemoveHandle)(CURLM* multi, CURL* handle) = nullptr;
    CURLMcode (*MultiPerform)(CURLM* multi, int* running) = nullptr;
    CURLMcode (*MultiPoll)(CURLM* multi, curl_waitfd* extra, unsigned count, int milliseconds, int* ready) = nullptr;
    CURLMsg* (*MultiInfoRead)(CURLM* multi, int* left) = nullptr;
};

// Load libcurl from `file` and look up its functions; a loaded library stays loaded until the process ends.
result<curlLibrary> loadCurlLibrary(const char* file);

// The libcurl of this process, loaded from k_curlLibraryFile on the first call.
const result<curlLibrary>& processCurlLibrary();

}  // namespace kelvora
