#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "api/proxy_setting.h"
#include "api/redirect_location.h"
#include "api/transport.h"
#include "api/url.h"
#include "base/win32.h"

namespace kelvora {
namespace {

using clock = std::chrono::steady_clock;

// How long a wait for the network lasts at most before a waiting caller is told again.
constexpr long long k_wakeMilliseconds = 100;

struct internetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using ownedInternet = std::unique_ptr<void, internetCloser>;

enum class stepOutcome { pending, done, failed };

// What the WinHTTP callback reports to the waiting thread, and the buffer a read fills. Once the request
// handle is closed it belongs to the callback, which frees it when the handle's last callback comes, as a
// read cut short by the time limit may still complete into the buffer.
struct hopState {
    std::mutex Lock;
    HANDLE StepDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stepOutcome Outcome = stepOutcome::pending;
    DWORD Failure = 0;
    DWORD BytesRead = 0;
    std::array<char, k_bodyLimit> Buffer{};

    hopState() = default;
    hopState(const hopState&) = delete;
    hopState& operator=(const hopState&) = delete;
    ~hopState() { CloseHandle(StepDone); }
};

void finishStep(hopState& state, stepOutcome outcome, DWORD failure = 0, DWORD bytes = 0) {
    {
        const std::lock_guard guard(state.Lock);
        state.Outcome = outcome;
        state.Failure = failure;
        state.BytesRead = bytes;
    }
    SetEvent(state.StepDone);
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    auto* state = reinterpret_cast<hopState*>(context);
    if (state == nullptr) {
        return;
    }
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            finishStep(*state, stepOutcome::done);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            finishStep(*state, stepOutcome::done, 0,
                       information != nullptr ? *static_cast<const DWORD*>(information) : 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            finishStep(*state, stepOutcome::done, 0, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
            finishStep(*state, stepOutcome::failed, result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete state;
            break;
        default:
            break;
    }
}

std::string winhttpMessage(DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT || code == WAIT_TIMEOUT) {
        return "time limit reached";
    }
    const std::string line = systemMessage(code, L"winhttp.dll");
    if (line.empty()) {
        return "WinHTTP error " + std::to_string(code);
    }
    return line + " (WinHTTP error " + std::to_string(code) + ")";
}

// The header bytes, one UTF-16 unit per byte, so that they leave exactly as given.
std::wstring byteWise(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

// One WinHTTP session per proxy setting, opened on first use and kept for the run. The proxy is a
// session setting: WinHTTP takes it as a named proxy.
class session {
public:
    explicit session(const std::wstring& proxyServer) {
        const bool direct = proxyServer.empty();
        // No agent name: WinHTTP then sends no User-Agent header.
        m_handle.reset(WinHttpOpen(nullptr, direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                   direct ? WINHTTP_NO_PROXY_NAME : proxyServer.c_str(), WINHTTP_NO_PROXY_BYPASS,
                                   WINHTTP_FLAG_ASYNC));
        if (!m_handle) {
            m_failure = GetLastError();
            return;
        }
        // TLS 1.2 at the least; systems without TLS 1.3 refuse the pair, and then get 1.2 alone.
        for (DWORD protocols : k_protocolChoices) {
            if (WinHttpSetOption(m_handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != 0) {
                return;
            }
        }
        m_failure = GetLastError();
        m_handle.reset();
    }
    HINTERNET get() const { return m_handle.get(); }
    DWORD failure() const { return m_failure; }

private:
    static constexpr std::array<DWORD, 2> k_protocolChoices{
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
        WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3,
#else
        WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2,
#endif
        WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2};
    ownedInternet m_handle;
    DWORD m_failure = 0;
};

const session& sessionFor(const std::wstring& proxyServer) {
    static std::vector<std::pair<std::wstring, std::unique_ptr<session>>> sessions;
    for (const auto& [server, open] : sessions) {
        if (server == proxyServer) {
            return *open;
        }
    }
    sessions.emplace_back(proxyServer, std::make_unique<session>(proxyServer));
    return *sessions.back().second;
}

std::unexpected<error> winhttpFailure(DWORD code) {
    return std::unexpected(
        error{winhttpMessage(code), nullptr, std::error_code(static_cast<int>(code), std::system_category())});
}

// The handles of one request, in the order that closes the request before its connection, and the state its
// callback reports into. The request handle owns that state: once the handle is closed, its last callback frees it.
struct openedRequest {
    ownedInternet Connection;
    ownedInternet Request;
    hopState* State = nullptr;
};

// Open the request to `address` on `connection`, reporting to a callback state of its own.
result<openedRequest> openRequest(ownedInternet connection, const requestAddress& address) {
    ownedInternet request(WinHttpOpenRequest(connection.get(), L"GET", toUTF16(address.Target).c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             address.Secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        return winhttpFailure(GetLastError());
    }
    if (WinHttpSetStatusCallback(request.get(), onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return winhttpFailure(GetLastError());
    }
    auto state = std::make_unique<hopState>();
    auto context = reinterpret_cast<DWORD_PTR>(state.get());
    if (WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) == 0) {
        return winhttpFailure(GetLastError());
    }
    hopState* const handedOver = state.release();
    // No kept-alive connections: WinHTTP hands a connection it keeps to a pool thread, which it starts the
    // moment the last byte of the first such response is read, and a run, which makes one or two calls,
    // exits right after that. A thread still starting as the process exits makes Wine write "wine client
    // error" to the program's stderr; each connection now closes with its request, and no thread is left.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
#ifdef WINHTTP_PROTOCOL_FLAG_HTTP2
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
#endif
    return openedRequest{std::move(connection), std::move(request), handedOver};
}

// One request in flight: its handles, its callback state and the deadline of the attempt.
class pendingRequest {
public:
    // Open the request that `hop` asks for, through the session of its proxy, to be over by `deadline`.
    static result<pendingRequest> open(const hopRequest& hop, clock::time_point deadline) {
        const auto address = requestAddressFor(hop.URL);
        if (!address) {
            return std::unexpected(address.error());
        }
        proxySetting proxy;
        if (!hop.Proxy.empty()) {
            auto chosen = proxySettingFor(hop.Proxy);
            if (!chosen) {
                return std::unexpected(std::move(chosen.error()));
            }
            proxy = std::move(*chosen);
        }
        const session& client = sessionFor(toUTF16(proxy.Server));
        if (client.get() == nullptr) {
            return winhttpFailure(client.failure());
        }
        ownedInternet connection(
            WinHttpConnect(client.get(), toUTF16(address->Host).c_str(), static_cast<INTERNET_PORT>(address->Port), 0));
        if (!connection) {
            return winhttpFailure(GetLastError());
        }
        auto opened = openRequest(std::move(connection), *address);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        return pendingRequest(std::move(*opened), proxy, hop, deadline);
    }

    pendingRequest(pendingRequest&&) noexcept = default;
    pendingRequest(const pendingRequest&) = delete;
    pendingRequest& operator=(const pendingRequest&) = delete;
    pendingRequest& operator=(pendingRequest&&) = delete;
    ~pendingRequest() = default;

    // Send the request and wait for the headers. A proxy that asks for credentials gets those of its URL once,
    // in the Basic scheme as libcurl sends them; asked again, or without any to give, the attempt fails at once.
    result<void> send(const std::string& authorization) {
        std::wstring headers;
        if (!authorization.empty()) {
            headers = L"Authorization: " + byteWise(authorization);
        }
        bool answered = false;
        if (!m_proxyUser.empty()) {
            // Sent with the first request already, as libcurl does: some proxies never tunnel without them.
            answered = WinHttpSetCredentials(m_request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                             m_proxyUser.c_str(), m_proxyPassword.c_str(), nullptr) != 0;
        }
        for (;;) {
            if (auto sent = sendOnce(headers); !sent) {
                return sent;
            }
            if (statusCode() != HTTP_STATUS_PROXY_AUTH_REQ) {
                return {};
            }
            if (answered || m_proxyUser.empty() || !offersBasic()) {
                return winhttpFailure(ERROR_WINHTTP_LOGIN_FAILURE);
            }
            if (WinHttpSetCredentials(m_request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                      m_proxyUser.c_str(), m_proxyPassword.c_str(), nullptr) == 0) {
                return winhttpFailure(GetLastError());
            }
            answered = true;
        }
    }

    void readHeaders(httpReply& reply) {
        reply.Status = statusCode();
        if (reply.Status >= 300 && reply.Status < 400) {
            if (const std::wstring location = queryText(WINHTTP_QUERY_LOCATION); !location.empty()) {
                reply.RedirectURL = resolveLocation(m_url, toUTF8(location));
            }
        }
    }

    // Read the body up to the limit; a failure part-way leaves what arrived.
    void readBody(std::string& body) {
        while (body.size() < k_bodyLimit) {
            // Ask what has arrived first, so that a read never waits for more than the server sent.
            if (WinHttpQueryDataAvailable(m_request.get(), nullptr) == 0 || !waitStep()) {
                return;
            }
            const DWORD available = m_state->BytesRead;
            if (available == 0) {
                return;
            }
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>(k_bodyLimit - body.size(), available));
            if (WinHttpReadData(m_request.get(), m_state->Buffer.data(), wanted, nullptr) == 0 || !waitStep()) {
                return;
            }
            const DWORD got = m_state->BytesRead;
            if (got == 0) {
                return;
            }
            body.append(m_state->Buffer.data(), std::min<std::size_t>(got, wanted));
        }
    }

private:
    pendingRequest(openedRequest opened, const proxySetting& proxy, const hopRequest& hop, clock::time_point deadline)
        : m_deadline(deadline),
          m_connection(std::move(opened.Connection)),
          m_request(std::move(opened.Request)),
          m_state(opened.State),
          m_proxyUser(toUTF16(proxy.User)),
          m_proxyPassword(toUTF16(proxy.Password)),
          m_url(hop.URL),
          m_whileWaiting(hop.WhileWaiting) {}

    result<void> sendOnce(const std::wstring& headers) {
        const BOOL started = WinHttpSendRequest(
            m_request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(m_state));
        if (started == 0) {
            return winhttpFailure(GetLastError());
        }
        if (auto sent = waitStep(); !sent) {
            return sent;
        }
        if (WinHttpReceiveResponse(m_request.get(), nullptr) == 0) {
            return winhttpFailure(GetLastError());
        }
        return waitStep();
    }

    int statusCode() {
        DWORD status = 0;
        DWORD size = sizeof status;
        WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        return static_cast<int>(status);
    }

    bool offersBasic() {
        DWORD supported = 0;
        DWORD first = 0;
        DWORD target = 0;
        return WinHttpQueryAuthSchemes(m_request.get(), &supported, &first, &target) != 0 &&
               (supported & WINHTTP_AUTH_SCHEME_BASIC) != 0;
    }

    // Close the request without waiting for it: its last callback frees the state.
    void closeRequest() {
        m_request.reset();
        m_state = nullptr;
    }

    std::wstring queryText(DWORD query) {
        DWORD size = 0;
        WinHttpQueryHeaders(m_request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
            return {};
        }
        std::wstring text(size / sizeof(wchar_t), L'\0');
        if (WinHttpQueryHeaders(m_request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                                WINHTTP_NO_HEADER_INDEX) == 0) {
            return {};
        }
        text.resize(size / sizeof(wchar_t));
        return text;
    }

    // Wait for the step just started, within what is left of the attempt's time; past it, the
    // request is closed, which is what ends an asynchronous WinHTTP call.
    result<void> waitStep() {
        for (;;) {
            if (!m_request) {
                closeRequest();
                return winhttpFailure(ERROR_WINHTTP_TIMEOUT);
            }
            const auto left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - clock::now()).count());
            const long long slice = m_whileWaiting ? std::min<long long>(left, k_wakeMilliseconds) : left;
            const DWORD woke = WaitForSingleObject(m_state->StepDone, static_cast<DWORD>(slice));
            if (woke == WAIT_OBJECT_0) {
                break;
            }
            if (woke != WAIT_TIMEOUT || slice == left) {
                closeRequest();
                return winhttpFailure(ERROR_WINHTTP_TIMEOUT);
            }
            m_whileWaiting();
        }
        const std::lock_guard guard(m_state->Lock);
        if (m_state->Outcome == stepOutcome::failed) {
            return winhttpFailure(m_state->Failure);
        }
        return {};
    }

    clock::time_point m_deadline;
    ownedInternet m_connection;
    ownedInternet m_request;      // closes before the connection
    hopState* m_state = nullptr;  // while the request is open
    std::wstring m_proxyUser;
    std::wstring m_proxyPassword;
    std::string m_url;
    std::function<void()> m_whileWaiting;
};

}  // namespace

result<httpReply> sendHop(const hopRequest& request) {
    const auto attemptError = [&](const error& cause) {
        return makeError("GET " + request.URL + ": " + cause.Message);
    };
    auto pending =
        pendingRequest::open(request, clock::now() + std::max(request.Timeout, std::chrono::milliseconds(1)));
    if (!pending) {
        return std::unexpected(attemptError(pending.error()));
    }
    if (auto sent = pending->send(request.Authorization); !sent) {
        return std::unexpected(attemptError(sent.error()));
    }
    httpReply reply;
    pending->readHeaders(reply);
    pending->readBody(reply.Body);
    return reply;
}

}  // namespace kelvora
