/*
 * Opens libcurl with the dynamic loader and fills a table of function pointers from it, so that a
 * missing or too old library becomes an ordinary error instead of stopping the program from
 * starting. The library is opened, every symbol is looked up, and only then is the version
 * compared with the oldest accepted one. A failure after opening closes the library again, while
 * success leaves it open because the returned pointers lead into it.
 */
#include "api/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace kelvora {
namespace {

// Unpacks libcurl's one-byte-per-part number: 0x075700 gives 0x07, 0x57 and 0x00, shown as
// "7.87.0".
std::string versionText(unsigned number) {
    return std::to_string(number >> 16U) + "." + std::to_string((number >> 8U) & 0xffU) + "." +
           std::to_string(number & 0xffU);
}

std::string loaderProblem() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

template <typename function>
bool lookUp(void* library, const char* name, function& slot) {
    void* address = dlsym(library, name);
    slot = reinterpret_cast<function>(address);
    return address != nullptr;
}

}  // namespace

result<curlLibrary> loadCurlLibrary(const char* file) {
    const std::string context = std::string("load ") + file;
    // RTLD_NOW makes unresolved dependencies fail here rather than at a later call; RTLD_LOCAL
    // keeps libcurl's symbols from resolving references in libraries loaded afterwards.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::unexpected(makeError(context + ": " + loaderProblem()));
    }
    decltype(&::curl_version_info) versionInfo = nullptr;
    curlLibrary found;
    // The chain stops at the first missing symbol, so the loader's error text names that one.
    const bool complete =
        lookUp(library, "curl_version_info", versionInfo) &&
        lookUp(library, "curl_global_init_mem", found.GlobalInitMem) &&
        lookUp(library, "curl_global_cleanup", found.GlobalCleanup) &&
        lookUp(library, "curl_easy_init", found.EasyInit) && lookUp(library, "curl_easy_cleanup", found.EasyCleanup) &&
        lookUp(library, "curl_easy_reset", found.EasyReset) && lookUp(library, "curl_easy_setopt", found.EasySetopt) &&
        lookUp(library, "curl_easy_getinfo", found.EasyGetinfo) &&
        lookUp(library, "curl_easy_strerror", found.EasyStrerror) &&
        lookUp(library, "curl_easy_option_by_id", found.EasyOptionByID) &&
        lookUp(library, "curl_slist_append", found.SlistAppend) &&
        lookUp(library, "curl_slist_free_all", found.SlistFreeAll) &&
        lookUp(library, "curl_multi_init", found.MultiInit) &&
        lookUp(library, "curl_multi_cleanup", found.MultiCleanup) &&
        lookUp(library, "curl_multi_add_handle", found.MultiAddHandle) &&
        lookUp(library, "curl_multi_remove_handle", found.MultiRemoveHandle) &&
        lookUp(library, "curl_multi_perform", found.MultiPerform) &&
        lookUp(library, "curl_multi_poll", found.MultiPoll) &&
        lookUp(library, "curl_multi_info_read", found.MultiInfoRead);
    if (!complete) {
        // Read before dlclose, which may replace the pending loader error.
        const std::string detail = loaderProblem();
        dlclose(library);
        return std::unexpected(makeError(context + ": " + detail));
    }
    const curl_version_info_data* version = versionInfo(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < k_curlOldestVersion) {
        // Formatted before dlclose, since the version data belongs to the library.
        const std::string shown = version != nullptr ? versionText(version->version_num) : "unknown";
        dlclose(library);
        return std::unexpected(
            makeError(context + ": version " + shown + " is older than " + versionText(k_curlOldestVersion)));
    }
    return found;
}

}  // namespace kelvora
