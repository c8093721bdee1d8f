/*
 * Names the Linux library file and loads libcurl once, on the first request for it.
 */
#include "api/curl_library.h"

namespace kelvora {

const char* const k_curlLibraryFile = "libcurl.so.4";

const result<curlLibrary>& processCurlLibrary() {
    static const result<curlLibrary> library = loadCurlLibrary(k_curlLibraryFile);
    return library;
}

}  // namespace kelvora
