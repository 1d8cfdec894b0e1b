#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/request_deadlines.hpp"
#include "platform/windows/system_message.hpp"
#include "platform/windows/tls_failures.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_open.hpp"

namespace kelvor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own error codes (12000-12999) have their texts in winhttp.dll, not in the system table.
std::string winhttp_error_text(DWORD code) {
    HMODULE module = nullptr;
    if (code >= 12000 && code <= 12999) {
        module = GetModuleHandleW(L"winhttp.dll");
    }
    const std::wstring message = system_message(code, module);
    std::string text = message.empty() ? "WinHTTP error" : narrow(message);
    return text + " (os error " + std::to_string(code) + ")";
}

// Call this directly after the failed step, since another system call in between may replace the
// thread's last error.
std::string last_error_text(const char* step) {
    return std::string(step) + ": " + winhttp_error_text(GetLastError());
}

// What the status callback learns while a request runs.
struct RequestPace {
    const RequestDeadlines* deadlines = nullptr;
    // The flags of the secure-failure notification, when one arrived.
    std::atomic<DWORD> secure_failure{0};
};

// A failed send, worded for the user where it is about the server's certificate.
std::string send_error_text(const RequestPace& pace) {
    const DWORD code = GetLastError();
    const std::string tls = tls_failure_text(code, pace.secure_failure.load());
    return tls.empty() ? "send: " + winhttp_error_text(code) : tls + " (" + winhttp_error_text(code) + ")";
}

// WinHTTP's handles are closed with its own call.
struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = BasicHandle<InternetCloser>;

// A line break inside a header would end it early and smuggle the rest in as headers of its own.
bool header_is_safe(std::string_view text) {
    // The explicit length of 3 keeps the null character in the search set; a plain literal would
    // end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void set_dword_option(HINTERNET handle, DWORD option, DWORD value) {
    WinHttpSetOption(handle, option, &value, sizeof value);
}

// WinHttpSendRequest resolves the name, connects and sends in one call, each step under its own
// timeout read when the step begins. The status callback, which WinHTTP also calls for synchronous
// requests, hands each step what is left of its deadline at that moment: connecting gets the connect
// limit minus the time resolving took, sending what is left of the total.
void CALLBACK pace_steps(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0) {
        return;
    }
    auto& pace = *reinterpret_cast<RequestPace*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        if (info != nullptr && length >= sizeof(DWORD)) {
            pace.secure_failure = *static_cast<const DWORD*>(info);
        }
        return;
    }
    const auto& deadlines = *pace.deadlines;
    const auto now = Clock::now();
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
        set_dword_option(handle, WINHTTP_OPTION_CONNECT_TIMEOUT, deadlines.connect_ms(now));
        break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        set_dword_option(handle, WINHTTP_OPTION_SEND_TIMEOUT, deadlines.transfer_ms(now));
        set_dword_option(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, deadlines.transfer_ms(now));
        set_dword_option(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, deadlines.transfer_ms(now));
        break;
    default:
        break;
    }
}

void* system_winhttp_open(const wchar_t* agent, unsigned long access_type) {
    // Neither access type used here takes a named proxy, so name and bypass list stay empty. The
    // zero flags make the session synchronous, which the step-by-step calls in send depend on.
    return WinHttpOpen(agent, access_type, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

// Each client reads this once, in its constructor, so a replacement affects clients made later and
// leaves open sessions alone. It is atomic because clients may be made on other threads.
std::atomic<WinHttpOpenFunction> g_winhttp_open{system_winhttp_open};

class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(HttpClientOptions options) : m_options(std::move(options)) {
        const std::wstring agent = m_options.user_agent ? widen(*m_options.user_agent) : std::wstring();
        // Without an agent string WinHTTP sends no User-Agent header at all.
        const wchar_t* agent_text = m_options.user_agent ? agent.c_str() : nullptr;
        // The default type reads only WinHTTP's own proxy setting (netsh), which hardly anyone sets;
        // the automatic type follows the user's system proxy and its PAC script, as the browser does.
        // Windows before 8.1 refuses it, and then the default type is what there is.
        const auto open = g_winhttp_open.load();
        m_session.reset(static_cast<HINTERNET>(open(agent_text, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)));
        if (!m_session) {
            m_session.reset(static_cast<HINTERNET>(open(agent_text, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY)));
        }
    }

    bool ready() const { return m_session.valid(); }

    const HttpClientOptions& options() const override { return m_options; }

    Result<HttpResponse> send(const HttpRequest& request) const override {
        const RequestDeadlines deadlines(Clock::now(), m_options.connect_timeout, m_options.total_timeout);
        const auto remaining_ms = [&deadlines] { return static_cast<DWORD>(deadlines.transfer_ms(Clock::now())); };

        std::wstring headers;
        for (const auto& [name, value] : request.headers) {
            if (!header_is_safe(name) || !header_is_safe(value)) {
                return fail("header " + name + " contains a line break");
            }
            headers += widen(name + ": " + value + "\r\n");
        }

        const std::wstring url = widen(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            return fail(last_error_text("invalid URL"));
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return fail("unsupported URL scheme");
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) {
            target = L"/";
        }

        InternetHandle connection(WinHttpConnect(m_session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) {
            return fail(last_error_text("connect"));
        }
        const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                            (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        const std::wstring method = widen(request.method);
        InternetHandle handle(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!handle) {
            return fail(last_error_text("open request"));
        }
        set_dword_option(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
        set_dword_option(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                         WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);

        // WinHTTP has per-step timeouts only. Resolving starts now with the whole connect limit; the
        // status callback narrows the later steps as they begin (see pace_steps).
        const int connect_ms = static_cast<int>(deadlines.connect_ms(Clock::now()));
        const int left = static_cast<int>(remaining_ms());
        WinHttpSetTimeouts(handle.get(), connect_ms, connect_ms, left, left);
        set_dword_option(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, remaining_ms());
        RequestPace pace;
        pace.deadlines = &deadlines;
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&pace);
        WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(handle.get(), pace_steps,
                                 WINHTTP_CALLBACK_STATUS_NAME_RESOLVED | WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER |
                                     WINHTTP_CALLBACK_STATUS_SENDING_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0);

        const void* body = request.body ? request.body->data() : WINHTTP_NO_REQUEST_DATA;
        const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
        if (!WinHttpSendRequest(handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                static_cast<DWORD>(headers.size()), const_cast<void*>(body), body_size, body_size, 0)) {
            return fail(send_error_text(pace));
        }
        set_dword_option(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, remaining_ms());
        if (!WinHttpReceiveResponse(handle.get(), nullptr)) {
            return fail(GetLastError() == ERROR_WINHTTP_SECURE_FAILURE ? send_error_text(pace)
                                                                       : last_error_text("receive"));
        }

        DWORD status = 0;
        DWORD status_size = sizeof status;
        if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
            return fail(last_error_text("status"));
        }
        HttpResponse response;
        response.status = static_cast<std::uint16_t>(status);
        if (!request.read_body_of_failures && (status < 200 || status > 299)) {
            return response;
        }

        std::vector<char> chunk;
        while (true) {
            if (deadlines.expired(Clock::now())) {
                response.body_complete = false;
                break;
            }
            set_dword_option(handle.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, remaining_ms());
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(handle.get(), &available)) {
                response.body_complete = false;
                break;
            }
            if (available == 0) {
                break;
            }
            // One byte past the limit is enough to know the body outgrew it.
            const std::size_t room = request.max_body_bytes - response.body.size();
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, room + 1));
            chunk.resize(wanted);
            DWORD read = 0;
            if (!WinHttpReadData(handle.get(), chunk.data(), wanted, &read)) {
                response.body_complete = false;
                break;
            }
            if (read == 0) {
                break;
            }
            // Counted as the bytes arrive: the transfer ends at the limit whatever the relay announced.
            if (read > request.max_body_bytes - response.body.size()) {
                response.body_complete = false;
                break;
            }
            response.body.append(chunk.data(), read);
        }
        return response;
    }

private:
    HttpClientOptions m_options;
    InternetHandle m_session;
};

// WinHTTP has no limit for a whole request: each step has its own timeout, read when the step begins,
// a name with several addresses is tried address by address with the whole connect timeout each (a
// host with dead IPv6 addresses), and a server that sends its headers a byte at a time keeps every
// read under its timeout. The request therefore runs on a thread of its own and the caller waits for
// it until the total limit, and a moment longer for a reading step to end on its own limit and hand
// over the part of the body that arrived. Past that the request is left to end by its own timeouts
// (the thread holds the session, which the client may have given up meanwhile) and the caller hears
// of the timeout. The session of a synchronous request is never closed under a running call: the
// closing of a handle is documented to cancel asynchronous requests only.
class DeadlineClient final : public HttpClient {
public:
    explicit DeadlineClient(std::shared_ptr<const WinHttpClient> inner) : m_inner(std::move(inner)) {}

    const HttpClientOptions& options() const override { return m_inner->options(); }

    Result<HttpResponse> send(const HttpRequest& request) const override {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result<HttpResponse>> result;
        };
        auto outcome = std::make_shared<Outcome>();
        try {
            std::thread([outcome, inner = m_inner, request] {
                auto result = inner->send(request);
                std::lock_guard lock(outcome->mutex);
                outcome->result = std::move(result);
                outcome->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return m_inner->send(request);
        }
        std::unique_lock lock(outcome->mutex);
        const auto limit = m_inner->options().total_timeout + step_grace;
        if (!outcome->done.wait_for(lock, limit, [&outcome] { return outcome->result.has_value(); })) {
            // Worded as WinHTTP words a step that ran out of time, which is what the user meets.
            return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        }
        return std::move(*outcome->result);
    }

private:
    static constexpr std::chrono::milliseconds step_grace{500};
    std::shared_ptr<const WinHttpClient> m_inner;
};

} // namespace

void set_winhttp_open_function(WinHttpOpenFunction function) {
    // Null puts the real WinHttpOpen back, so the stored pointer is never null and the constructor
    // can call it unchecked.
    g_winhttp_open.store(function != nullptr ? function : system_winhttp_open);
}

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
    auto client = std::make_shared<WinHttpClient>(std::move(options));
    if (!client->ready()) {
        return fail(last_error_text("WinHTTP session"));
    }
    return std::unique_ptr<HttpClient>(std::make_unique<DeadlineClient>(std::move(client)));
}

} // namespace kelvor::platform
