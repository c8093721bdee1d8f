#include <cstdlib>
#include <string_view>

#include "api/curl_library_posix.h"
#include "api/transport.h"
#include "api/trust_files_posix.h"

namespace kelvora {
namespace {

class curlClient {
public:
    explicit curlClient(const curlLibrary& curl) : m_curl(curl) {
        if (m_curl.GlobalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
            m_handle = m_curl.EasyInit();
        }
    }
    ~curlClient() {
        if (m_handle != nullptr) {
            m_curl.EasyCleanup(m_handle);
            m_curl.GlobalCleanup();
        }
    }
    curlClient(const curlClient&) = delete;
    curlClient& operator=(const curlClient&) = delete;

    CURL* handle() const { return m_handle; }

private:
    const curlLibrary& m_curl;
    CURL* m_handle = nullptr;
};

curlClient& processClient(const curlLibrary& curl) {
    static curlClient client(curl);
    return client;
}

class headerList {
public:
    explicit headerList(const curlLibrary& curl) : m_curl(curl) {}
    ~headerList() { m_curl.SlistFreeAll(m_list); }
    headerList(const headerList&) = delete;
    headerList& operator=(const headerList&) = delete;

    bool add(const std::string& line) {
        curl_slist* longer = m_curl.SlistAppend(m_list, line.c_str());
        if (longer == nullptr) {
            return false;
        }
        m_list = longer;
        return true;
    }
    curl_slist* get() const { return m_list; }

private:
    const curlLibrary& m_curl;
    curl_slist* m_list = nullptr;
};

struct exchangeState {
    hopReply Reply;
    int PendingStatus = 0;
    bool HeadersComplete = false;
};

std::string_view trimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

int statusOf(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    int status = 0;
    for (char c : line.substr(blank + 1, 3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& state = *static_cast<exchangeState*>(context);
    const std::size_t length = size * count;
    if (state.HeadersComplete) {
        return length;
    }
    const std::string_view line = trimLine(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        state.PendingStatus = statusOf(line);
        state.Reply.Headers.clear();
    } else if (line.empty()) {
        if (state.PendingStatus >= 200) {
            state.Reply.Status = state.PendingStatus;
            state.HeadersComplete = true;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        state.Reply.Headers.emplace_back(std::string(trimLine(line.substr(0, colon))),
                                         std::string(trimLine(line.substr(colon + 1))));
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& body = static_cast<exchangeState*>(context)->Reply.Body;
    const std::size_t length = size * count;
    const std::size_t taken = std::min(length, k_bodyLimit - body.size());
    body.append(data, taken);
    return taken;
}

const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool configure(const curlLibrary& curl, CURL* handle, const hopRequest& request, exchangeState& state,
               const headerList& headers, char* errorText) {
    const auto timeout = std::max<long>(1, static_cast<long>(request.Timeout.count()));
    bool ok = curl.EasySetopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_URL, request.URL.c_str()) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_PROXY, request.Proxy.c_str()) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_NOPROXY, "") == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    if (const char* file = environmentValue("SSL_CERT_FILE")) {
        ok = ok && curl.EasySetopt(handle, CURLOPT_CAINFO, file) == CURLE_OK;
        ok = ok && curl.EasySetopt(handle, CURLOPT_PROXY_CAINFO, file) == CURLE_OK;
    }
    if (const char* folder = environmentValue("SSL_CERT_DIR")) {
        ok = ok && curl.EasySetopt(handle, CURLOPT_CAPATH, folder) == CURLE_OK;
        ok = ok && curl.EasySetopt(handle, CURLOPT_PROXY_CAPATH, folder) == CURLE_OK;
    }
    ok = ok && curl.EasySetopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_HEADERDATA, &state) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    ok = ok && curl.EasySetopt(handle, CURLOPT_WRITEDATA, &state) == CURLE_OK;
    return ok;
}

}  // namespace

result<hopReply> sendHop(const hopRequest& request) {
    const auto& loaded = processCurlLibrary();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const curlLibrary& curl = *loaded;
    CURL* handle = processClient(curl).handle();
    if (handle == nullptr) {
        return std::unexpected(makeError("the HTTPS client could not be started"));
    }
    if (auto trusted = checkTrustFiles(environmentValue("SSL_CERT_FILE"), environmentValue("SSL_CERT_DIR")); !trusted) {
        return std::unexpected(makeError("GET " + request.URL + ": " + trusted.error().message));
    }
    curl.EasyReset(handle);
    headerList headers(curl);
    if (!request.Authorization.empty() && !headers.add("Authorization: " + request.Authorization)) {
        return std::unexpected(makeError("out of memory"));
    }
    exchangeState state;
    char errorText[CURL_ERROR_SIZE] = {};
    if (!configure(curl, handle, request, state, headers, errorText)) {
        curl.EasyReset(handle);
        return std::unexpected(makeError("the HTTPS client refused its settings"));
    }
    const CURLcode outcome = curl.EasyPerform(handle);
    if (state.HeadersComplete) {
        char* location = nullptr;
        if (curl.EasyGetinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            state.Reply.RedirectURL = location;
        }
    }
    curl.EasyReset(handle);
    if (!state.HeadersComplete) {
        const std::string detail = errorText[0] != '\0' ? std::string(errorText) : curl.EasyStrerror(outcome);
        return std::unexpected(makeError("GET " + request.URL + ": " + detail));
    }
    return std::move(state.Reply);
}

}  // namespace kelvora
