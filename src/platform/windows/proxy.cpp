/*
 * Works out which proxy the current user's Windows settings give for one URL. The URL is split
 * into scheme and host, the user's settings are read, WinHTTP is asked to run the PAC script when
 * one is configured or auto-detection is on, and the fixed proxy is used when that gives no
 * answer. An empty ProxyChoice stands for a direct connection. The small owner types free
 * WinHTTP's strings and session on whichever return path is taken.
 */
#include <windows.h>
#include <winhttp.h>

#include "platform/os_error.hpp"
#include "platform/proxy.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// The strings WinHTTP hands over in these records are the caller's to free.
struct UserProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG value{};
    ~UserProxyConfig() {
        // GlobalFree ignores a null pointer, so strings that WinHTTP did not set need no check.
        GlobalFree(value.lpszAutoConfigUrl);
        GlobalFree(value.lpszProxy);
        GlobalFree(value.lpszProxyBypass);
    }
};

struct ProxyInfo {
    WINHTTP_PROXY_INFO value{};
    ~ProxyInfo() {
        GlobalFree(value.lpszProxy);
        GlobalFree(value.lpszProxyBypass);
    }
};

class Session {
public:
    explicit Session(HINTERNET handle) : m_handle(handle) {}
    ~Session() {
        if (m_handle != nullptr) {
            WinHttpCloseHandle(m_handle);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    HINTERNET get() const { return m_handle; }

private:
    HINTERNET m_handle;
};

ProxyChoice named(std::optional<std::string> proxy) {
    if (!proxy) {
        return {};
    }
    return {ProxyChoice::Source::system, shown_proxy(*proxy)};
}

} // namespace

void use_desktop_proxy_settings(bool) {}

// What WinHTTP's automatic type does, step by step: the PAC script (found by WPAD or named in the
// settings) when there is one and it answers, else the proxy set by hand with its bypass list.
Result<ProxyChoice> proxy_for(std::string_view url) {
    const std::wstring address = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into `address` instead of
    // copying. The pieces have no terminator of their own, so they are read by length, and
    // `address` must outlive them.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts)) {
        return fail("无法读取系统代理设置：" + os_error_text(static_cast<int>(GetLastError())));
    }
    const std::string scheme = narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
    const std::string host = narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));

    UserProxyConfig config;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config.value)) {
        // Read at once, because later calls may overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            return ProxyChoice{}; // no settings at all: a direct connection
        }
        return fail("无法读取系统代理设置：" + os_error_text(static_cast<int>(code)));
    }
    if (config.value.fAutoDetect || config.value.lpszAutoConfigUrl != nullptr) {
        const Session session(
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        WINHTTP_AUTOPROXY_OPTIONS options{};
        // Both flags may be set together; WinHTTP then tries detection before the named script.
        if (config.value.lpszAutoConfigUrl != nullptr) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = config.value.lpszAutoConfigUrl;
        }
        if (config.value.fAutoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        ProxyInfo info;
        // A failed lookup is not an error: control falls through to the proxy set by hand.
        if (session.get() != nullptr && WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info.value)) {
            // A script that answers "direct" is final, so the fixed proxy is not consulted after
            // it.
            if (info.value.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.value.lpszProxy == nullptr) {
                return ProxyChoice{};
            }
            return named(proxy_from_list(narrow(info.value.lpszProxy), scheme));
        }
    }
    if (config.value.lpszProxy == nullptr) {
        return ProxyChoice{};
    }
    if (config.value.lpszProxyBypass != nullptr &&
        excluded_by_bypass_list(host, narrow(config.value.lpszProxyBypass))) {
        return ProxyChoice{};
    }
    return named(proxy_from_list(narrow(config.value.lpszProxy), scheme));
}

} // namespace kelvor::platform
