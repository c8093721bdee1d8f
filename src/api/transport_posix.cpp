#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "api/curl_library.h"
#include "api/transport.h"
#include "api/trust_files_posix.h"
#include "base/text.h"

namespace kelvora {
namespace {

// How long the transfer loop sleeps at most before it tells a waiting caller again.
constexpr int k_wakeMilliseconds = 100;

// The most bytes of header read of one reply, status line and line ends included: well under the 100 KB that
// libcurl holds of one header line, so that a header too long to read fails the attempt here.
constexpr std::size_t k_headerLimit = 64 * 1024;

// Set once an allocation of libcurl's failed. libcurl also says "out of memory" when it refuses to hold more of a
// reply (a header line past its own limit, which the header callback never sees), and only a failed allocation is
// memory that ran out. One for each thread, so that nothing is shared with libcurl's resolver threads, which
// allocate through these functions too: a failure there ends a name lookup, not the transfer with out of memory.
thread_local bool g_allocationFailed = false;

// A null result for no bytes asked is no failure.
void* noted(void* allocated, std::size_t size) {
    if (allocated == nullptr && size != 0) {
        g_allocationFailed = true;
    }
    return allocated;
}

void* curlMalloc(std::size_t size) { return noted(std::malloc(size), size); }
void curlFree(void* memory) { std::free(memory); }
void* curlRealloc(void* memory, std::size_t size) { return noted(std::realloc(memory, size), size); }
char* curlStrdup(const char* text) { return static_cast<char*>(noted(::strdup(text), 1)); }
void* curlCalloc(std::size_t count, std::size_t size) {
    return noted(std::calloc(count, size), count != 0 && size != 0 ? 1 : 0);
}

// One transfer handle run on one multi handle, so that the run can wake up while it waits; the multi handle keeps
// the connections for the next request.
class curlClient {
public:
    explicit curlClient(const curlLibrary& curl) : m_curl(curl) {
        if (m_curl.GlobalInitMem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc) !=
            CURLE_OK) {
            return;
        }
        m_initialised = true;
        m_handle = m_curl.EasyInit();
        m_multi = m_curl.MultiInit();
    }
    ~curlClient() {
        if (m_multi != nullptr) {
            m_curl.MultiCleanup(m_multi);
        }
        if (m_handle != nullptr) {
            m_curl.EasyCleanup(m_handle);
        }
        if (m_initialised) {
            m_curl.GlobalCleanup();
        }
    }
    curlClient(const curlClient&) = delete;
    curlClient& operator=(const curlClient&) = delete;

    // Null when either handle is missing, so a single check in sendHop covers both.
    CURL* handle() const { return m_multi != nullptr ? m_handle : nullptr; }
    CURLM* multi() const { return m_multi; }

private:
    const curlLibrary& m_curl;
    bool m_initialised = false;
    CURL* m_handle = nullptr;
    CURLM* m_multi = nullptr;
};

curlClient& processClient(const curlLibrary& curl) {
    // The argument counts only in the first call, which builds the client. Later calls share the
    // same handles, so hops must run one after another, not on two threads at once.
    static curlClient client(curl);
    return client;
}

class headerList {
public:
    explicit headerList(const curlLibrary& curl) : m_curl(curl) {}
    // libcurl accepts a null list here, which is what a request without an Authorization header
    // leaves.
    ~headerList() { m_curl.SlistFreeAll(m_list); }
    headerList(const headerList&) = delete;
    headerList& operator=(const headerList&) = delete;

    bool add(const std::string& line) {
        // On failure SlistAppend gives null and leaves the old list intact, so m_list is replaced
        // only after the check and the destructor can still free it.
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

// What the callbacks of one hop gather.
struct hopState {
    httpReply Reply;
    int PendingStatus = 0;
    bool HeadersComplete = false;
    std::size_t HeaderBytes = 0;
    bool HeadersTooLong = false;
};

// Gives 0 unless three digits follow the first blank. In "HTTP/1.1 200 OK" the blank is at index
// 8, so at least 12 characters are needed, and the digits build up as 2, 20, 200.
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
    auto& state = *static_cast<hopState*>(context);
    const std::size_t length = size * count;
    state.HeaderBytes += length;
    if (state.HeaderBytes > k_headerLimit) {
        // Ends the transfer: a reply the program will not read is no answer.
        state.HeadersTooLong = true;
        return 0;
    }
    if (state.HeadersComplete) {
        return length;
    }
    const std::string_view line = trimBlanks(std::string_view(data, length), " \t\r\n");
    if (line.starts_with("HTTP/")) {
        state.PendingStatus = statusOf(line);
    } else if (line.empty() && state.PendingStatus >= 200) {
        state.Reply.Status = state.PendingStatus;
        state.HeadersComplete = true;
    }
    return length;
}

// Keeps what still fits: with 4000 bytes held and 500 arriving, 96 are taken. Returning less than
// was offered makes libcurl end the transfer with a write error, which sendHop accepts because the
// headers are complete.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& body = static_cast<hopState*>(context)->Reply.Body;
    const std::size_t length = size * count;
    const std::size_t taken = std::min(length, k_bodyLimit - body.size());
    body.append(data, taken);
    return taken;
}

// An empty variable counts as unset, for the trust file check and for configure alike.
const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// The name a refused option is known by in libcurl's documentation.
std::string optionName(const curlLibrary& curl, CURLoption option) {
    const curl_easyoption* known = curl.EasyOptionByID(option);
    return known != nullptr ? std::string("CURLOPT_") + known->name : "option " + std::to_string(option);
}

// Where the client finds the certificates it trusts.
struct trustChoice {
    const char* File = nullptr;    // SSL_CERT_FILE, in place of libcurl's bundle; null: libcurl's own
    const char* Folder = nullptr;  // SSL_CERT_DIR, in place of libcurl's folder; null: libcurl's own
    bool ByNeed = false;           // no bundle: only the folder's certificates that the chain at hand names
};

// The bundle holds every certificate of the system's trust, which OpenSSL parses on each run, more than the rest of
// a request costs; a hashed folder holds the same ones under their subjects' hashes, and OpenSSL opens only those a
// chain names. So without SSL_CERT_FILE, and with a folder (SSL_CERT_DIR, else libcurl's own) of hashed names, the
// folder alone is tried first; a verification it refuses is tried again with the bundle as well (sendHop).
trustChoice chooseTrust(const curlLibrary& curl, CURL* handle) {
    trustChoice trust{environmentValue("SSL_CERT_FILE"), environmentValue("SSL_CERT_DIR"), false};
    if (trust.File == nullptr) {
        char* builtIn = nullptr;
        const char* folders = trust.Folder;
        if (folders == nullptr && curl.EasyGetinfo(handle, CURLINFO_CAPATH, &builtIn) == CURLE_OK) {
            folders = builtIn;
        }
        trust.ByNeed = folders != nullptr && holdsHashedNames(folders);
    }
    return trust;
}

result<void> configure(const curlLibrary& curl, CURL* handle, const hopRequest& request, const trustChoice& trust,
                       std::chrono::milliseconds limit, hopState& state, const headerList& headers, char* errorText) {
    CURLoption refused = CURLOPT_URL;
    const auto set = [&](CURLoption option, auto value) {
        if (curl.EasySetopt(handle, option, value) == CURLE_OK) {
            return true;
        }
        refused = option;
        return false;
    };
    const auto timeout = std::max<long>(1, static_cast<long>(limit.count()));
    bool ok = set(CURLOPT_ERRORBUFFER, errorText);
    ok = ok && set(CURLOPT_URL, request.URL.c_str());
    ok = ok && set(CURLOPT_PROTOCOLS_STR, "http,https");
    ok = ok && set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    ok = ok && set(CURLOPT_FOLLOWLOCATION, 0L);
    ok = ok && set(CURLOPT_HTTPGET, 1L);
    ok = ok && set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    ok = ok && set(CURLOPT_TIMEOUT_MS, timeout);
    ok = ok && set(CURLOPT_NOSIGNAL, 1L);
    // A transfer given up while the system resolver still waits for a name server leaves the resolver's thread
    // to finish by itself; by default libcurl waits for it, seconds past the time limit.
    ok = ok && set(CURLOPT_QUICK_EXIT, 1L);
    ok = ok && set(CURLOPT_SSL_VERIFYPEER, 1L);
    ok = ok && set(CURLOPT_SSL_VERIFYHOST, 2L);
    ok = ok && set(CURLOPT_PROXY, request.Proxy.c_str());
    ok = ok && set(CURLOPT_NOPROXY, "");
    ok = ok && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (trust.File != nullptr) {
        ok = ok && set(CURLOPT_CAINFO, trust.File);
        ok = ok && set(CURLOPT_PROXY_CAINFO, trust.File);
    } else if (trust.ByNeed) {
        ok = ok && set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    if (trust.Folder != nullptr) {
        ok = ok && set(CURLOPT_CAPATH, trust.Folder);
        ok = ok && set(CURLOPT_PROXY_CAPATH, trust.Folder);
    }
    ok = ok && set(CURLOPT_HTTPHEADER, headers.get());
    ok = ok && set(CURLOPT_HEADERFUNCTION, onHeader);
    ok = ok && set(CURLOPT_HEADERDATA, &state);
    ok = ok && set(CURLOPT_WRITEFUNCTION, onBody);
    ok = ok && set(CURLOPT_WRITEDATA, &state);
    if (!ok) {
        return std::unexpected(makeError("the HTTPS client refused its setting " + optionName(curl, refused)));
    }
    return {};
}

// Run the transfer to its end, calling `whileWaiting` between the waits for the network.
CURLcode perform(const curlLibrary& curl, CURLM* multi, CURL* handle, const std::function<void()>& whileWaiting) {
    if (curl.MultiAddHandle(multi, handle) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    // Stands if the loop breaks off before libcurl reports this handle as done.
    CURLcode outcome = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        if (curl.MultiPerform(multi, &running) != CURLM_OK) {
            break;
        }
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl.MultiInfoRead(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                    // Copied now, as the message does not survive the removal of the handle below.
                    outcome = message->data.result;
                }
            }
            break;
        }
        // Returns early on network activity, so the caller may be told sooner than after 100
        // milliseconds.
        if (curl.MultiPoll(multi, nullptr, 0, k_wakeMilliseconds, nullptr) != CURLM_OK) {
            break;
        }
        if (whileWaiting) {
            whileWaiting();
        }
    }
    // Needed on each way out of the loop: the next hop adds the same handle again, and libcurl
    // refuses one that is still added.
    curl.MultiRemoveHandle(multi, handle);
    return outcome;
}

}  // namespace

result<httpReply> sendHop(const hopRequest& request) {
    const auto& loaded = processCurlLibrary();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const curlLibrary& curl = *loaded;
    const curlClient& client = processClient(curl);
    CURL* handle = client.handle();
    if (handle == nullptr) {
        return std::unexpected(makeError("the HTTPS client could not be started"));
    }
    if (auto trusted = checkTrustFiles(environmentValue("SSL_CERT_FILE"), environmentValue("SSL_CERT_DIR")); !trusted) {
        return std::unexpected(makeError("GET " + request.URL + ": " + trusted.error().Message));
    }
    curl.EasyReset(handle);
    headerList headers(curl);
    // Memory that ran out inside libcurl ends the command as it does anywhere else, not as a service that is down.
    if (!request.Authorization.empty() && !headers.add("Authorization: " + request.Authorization)) {
        throw std::bad_alloc();
    }
    const auto started = std::chrono::steady_clock::now();
    trustChoice trust = chooseTrust(curl, handle);
    hopState state;
    char errorText[CURL_ERROR_SIZE] = {};
    CURLcode outcome = CURLE_OK;
    for (;;) {
        state = hopState{};
        // The body callback runs inside libcurl, whose C frames no exception may cross: with the room taken here,
        // it never allocates.
        state.Reply.Body.reserve(k_bodyLimit);
        errorText[0] = '\0';
        const auto left = request.Timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started);
        if (auto configured = configure(curl, handle, request, trust, left, state, headers, errorText); !configured) {
            curl.EasyReset(handle);
            return std::unexpected(std::move(configured.error()));
        }
        g_allocationFailed = false;
        outcome = perform(curl, client.multi(), handle, request.WhileWaiting);
        // A certificate that the bundle would accept is never refused for want of it: the hop is sent once more,
        // within the same time limit, with the bundle.
        const bool refusedByFolder = trust.ByNeed && outcome == CURLE_PEER_FAILED_VERIFICATION;
        if (!refusedByFolder || std::chrono::steady_clock::now() - started >= request.Timeout) {
            break;
        }
        trust.ByNeed = false;
        curl.EasyReset(handle);
    }
    if (state.HeadersComplete) {
        char* location = nullptr;
        if (curl.EasyGetinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            state.Reply.RedirectURL = location;
        }
    }
    curl.EasyReset(handle);
    if (outcome == CURLE_OUT_OF_MEMORY && g_allocationFailed) {
        throw std::bad_alloc();
    }
    if (!state.HeadersComplete) {
        std::string detail = errorText[0] != '\0' ? std::string(errorText) : curl.EasyStrerror(outcome);
        if (state.HeadersTooLong) {
            detail = "the reply's header is longer than " + std::to_string(k_headerLimit) + " bytes";
        } else if (outcome == CURLE_OUT_OF_MEMORY) {
            detail = "the HTTPS client would hold no more of the reply";
        }
        return std::unexpected(makeError("GET " + request.URL + ": " + detail));
    }
    return std::move(state.Reply);
}

}  // namespace kelvora
