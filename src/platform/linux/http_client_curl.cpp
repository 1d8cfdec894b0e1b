#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/linux/desktop_proxy.hpp"

namespace kelvor::platform {
namespace {

// libcurl, and the TLS, HTTP/2, SSH and directory libraries it brings, load with the first request
// rather than with the program: the desktop app starts signed out without any of them, and the
// package names libcurl among its dependencies by hand. The functions this client calls are each
// named once below: curl_<name> becomes the member <name>.
// clang-format off
#define KELVOR_CURL_FUNCTIONS(X)                                                                \
    X(global_init)                                                                              \
    X(share_init) X(share_setopt) X(share_cleanup)                                              \
    X(easy_init) X(easy_setopt) X(easy_getinfo) X(easy_perform) X(easy_cleanup) X(easy_strerror) \
    X(slist_append) X(slist_free_all)
// clang-format on

struct Curl {
#define KELVOR_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    KELVOR_CURL_FUNCTIONS(KELVOR_CURL_MEMBER)
#undef KELVOR_CURL_MEMBER
};

constexpr const char* curl_library = "libcurl.so.4";

struct LoadedCurl {
    Curl api;
    std::string error; // why it could not be loaded; empty when it was
};

template <typename Function>
bool resolve(void* library, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(dlsym(library, name));
    if (out == nullptr && error.empty()) {
        error = std::string(curl_library) + " has no " + name;
    }
    return out != nullptr;
}

// Loaded and initialised once per process (libcurl's global initialisation must never run
// concurrently); the library stays loaded until the process ends.
const LoadedCurl& loaded_curl() {
    static const LoadedCurl loaded = [] {
        LoadedCurl result;
        void* library = dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            result.error = reason != nullptr ? reason : std::string(curl_library) + " could not be loaded";
            return result;
        }
        Curl& c = result.api;
        bool all = true;
#define KELVOR_CURL_RESOLVE(name) all = all && resolve(library, "curl_" #name, c.name, result.error);
        KELVOR_CURL_FUNCTIONS(KELVOR_CURL_RESOLVE)
#undef KELVOR_CURL_RESOLVE
        if (all && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result.error = "libcurl could not be initialised";
        }
        return result;
    }();
    return loaded;
}

// The state every request of one client shares: connection cache, DNS cache and TLS sessions, each
// guarded by its own mutex because requests run on many threads at once.
class SharedCache {
public:
    explicit SharedCache(const Curl& curl) : m_curl(curl), m_share(curl.share_init()) {
        if (m_share == nullptr) {
            return;
        }
        m_curl.share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
        m_curl.share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
        m_curl.share_setopt(m_share, CURLSHOPT_USERDATA, this);
        m_curl.share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        m_curl.share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        m_curl.share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~SharedCache() {
        if (m_share != nullptr) {
            m_curl.share_cleanup(m_share);
        }
    }
    SharedCache(const SharedCache&) = delete;
    SharedCache& operator=(const SharedCache&) = delete;

    CURLSH* handle() const { return m_share; }

private:
    static std::mutex& mutex_for(void* user, curl_lock_data data) {
        auto* self = static_cast<SharedCache*>(user);
        const auto index = static_cast<std::size_t>(data);
        return self->m_mutexes[index < self->m_mutexes.size() ? index : 0];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { mutex_for(user, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* user) { mutex_for(user, data).unlock(); }

    const Curl& m_curl;
    CURLSH* m_share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_mutexes;
};

// A line break inside a header would end it early and smuggle the rest in as headers of its own.
bool header_is_safe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Transfer {
    const Curl* curl = nullptr;
    CURL* easy = nullptr;
    bool read_body_of_failures = true;
    std::size_t max_body_bytes = default_max_body_bytes;
    bool headers_done = false;
    bool body_skipped = false;
    long status = 0;
    std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        transfer->curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        // Interim answers (100 Continue) end with an empty line too; only a final status counts.
        if (status >= 200) {
            transfer->status = status;
            transfer->headers_done = true;
            if (!transfer->read_body_of_failures && (status < 200 || status > 299)) {
                transfer->body_skipped = true;
                return 0; // stop here: the caller does not want this body
            }
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length > transfer->max_body_bytes - transfer->body.size()) {
        return 0; // one byte past the limit already: a short count makes libcurl stop the transfer
    }
    // No exception may cross libcurl's C frames: a body that memory cannot hold ends the transfer
    // like one past the limit.
    try {
        transfer->body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options) : m_options(std::move(options)) {}

    const HttpClientOptions& options() const override { return m_options; }

    Result<HttpResponse> send(const HttpRequest& request) const override {
        const LoadedCurl& loaded = loaded_curl();
        if (!loaded.error.empty()) {
            return fail("libcurl is not available: " + loaded.error);
        }
        const Curl& curl = loaded.api;
        std::call_once(m_cache_once, [this, &curl] { m_cache = std::make_unique<SharedCache>(curl); });
        if (m_cache->handle() == nullptr) {
            return fail("libcurl could not create a shared connection cache");
        }
        CURL* easy = curl.easy_init();
        if (easy == nullptr) {
            return fail("libcurl could not create a transfer handle");
        }
        curl_slist* headers = nullptr;
        bool has_accept = false;
        for (const auto& [name, value] : request.headers) {
            if (!header_is_safe(name) || !header_is_safe(value)) {
                curl.slist_free_all(headers);
                curl.easy_cleanup(easy);
                return fail("header " + name + " contains a line break");
            }
            has_accept = has_accept || equals_ignore_case(name, "Accept");
            headers = curl.slist_append(headers, (name + ": " + value).c_str());
        }
        // The request carries exactly the headers the caller names: libcurl's default "Accept: */*"
        // is dropped unless the caller sets its own.
        if (!has_accept) {
            headers = curl.slist_append(headers, "Accept:");
        }
        // A body is sent at once rather than after a "100 Continue" round trip.
        headers = curl.slist_append(headers, "Expect:");

        Transfer transfer;
        transfer.curl = &curl;
        transfer.easy = easy;
        transfer.read_body_of_failures = request.read_body_of_failures;
        transfer.max_body_bytes = request.max_body_bytes;
        std::array<char, CURL_ERROR_SIZE> error_text{};

        curl.easy_setopt(easy, CURLOPT_SHARE, m_cache->handle());
        curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // The desktop's proxy settings, where the app asked for them; otherwise libcurl follows the
        // proxy variables of the environment by itself.
        const auto proxy = desktop_proxy_for(request.url);
        if (proxy) {
            curl.easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
        }
        curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
        curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.total_timeout.count()));
        curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
        curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        if (m_options.user_agent) {
            curl.easy_setopt(easy, CURLOPT_USERAGENT, m_options.user_agent->c_str());
        }

        if (request.method == "GET") {
            curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "POST") {
            curl.easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl.easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }
        curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

        const CURLcode code = curl.easy_perform(easy);
        curl.easy_cleanup(easy);
        curl.slist_free_all(headers);

        if (transfer.headers_done) {
            // The status arrived: whatever happened afterwards only concerns the body.
            HttpResponse response;
            response.status = static_cast<std::uint16_t>(transfer.status);
            response.body = std::move(transfer.body);
            response.body_complete = code == CURLE_OK || transfer.body_skipped;
            return response;
        }
        std::string description = curl.easy_strerror(code);
        if (error_text[0] != '\0') {
            description += ": ";
            description += error_text.data();
        }
        return fail(description);
    }

private:
    HttpClientOptions m_options;
    // Made with the first request, once libcurl is loaded.
    mutable std::once_flag m_cache_once;
    mutable std::unique_ptr<SharedCache> m_cache;
};

} // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
    return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(std::move(options)));
}

} // namespace kelvor::platform
