#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace kelvora {

// The file the HTTPS client loads libcurl from, found the way the dynamic loader finds any library: the name
// under which this system's libcurl 4 is installed.
extern const char* const k_curlLibraryFile;

// The oldest libcurl that has every option and call the client uses (CURLOPT_QUICK_EXIT came with 7.87.0).
inline constexpr unsigned k_curlOldestVersion = 0x075700;

// The libcurl functions the HTTPS client calls, looked up in the library at run time. Their types come from
// libcurl's own declarations, so the compiler checks every call against the header.
struct curlLibrary {
    decltype(&::curl_global_init_mem) GlobalInitMem = nullptr;
    decltype(&::curl_global_cleanup) GlobalCleanup = nullptr;
    decltype(&::curl_easy_init) EasyInit = nullptr;
    decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&::curl_easy_reset) EasyReset = nullptr;
    decltype(&::curl_easy_setopt) EasySetopt = nullptr;
    decltype(&::curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&::curl_easy_option_by_id) EasyOptionByID = nullptr;
    decltype(&::curl_slist_append) SlistAppend = nullptr;
    decltype(&::curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&::curl_multi_init) MultiInit = nullptr;
    decltype(&::curl_multi_cleanup) MultiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) MultiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) MultiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) MultiPerform = nullptr;
    decltype(&::curl_multi_poll) MultiPoll = nullptr;
    decltype(&::curl_multi_info_read) MultiInfoRead = nullptr;
};

// Load libcurl from `file` and look up its functions; a loaded library stays loaded until the process ends.
result<curlLibrary> loadCurlLibrary(const char* file);

// The libcurl of this process, loaded from k_curlLibraryFile on the first call.
const result<curlLibrary>& processCurlLibrary();

}  // namespace kelvora
