/*
 * Turns a failed TLS handshake into advice for the user. The notification's flags are tried first,
 * and WinHTTP's error code decides only when no flag matched. Both routes share the same texts, so
 * a cause reads alike whichever way it was reported.
 */
#include "platform/windows/tls_failures.hpp"

#include <windows.h>
#include <winhttp.h>

namespace kelvor::platform {

namespace {

constexpr const char* clock_text = "服务器证书不在有效期内，本机的日期或时间可能不正确，请校准系统时钟后重试";
constexpr const char* untrusted_text =
    "服务器证书不受本机信任（根证书未知），可能有代理或安全软件在拦截加密连接，或系统根证书需要更新";
constexpr const char* name_text = "服务器证书与 KELVOR 的地址不符，可能有代理或安全软件在拦截加密连接";
constexpr const char* revocation_offline_text =
    "无法确认服务器证书是否已被吊销（吊销检查服务器无法访问），请检查网络、代理或防火墙设置";
constexpr const char* revoked_text = "服务器证书已被吊销，请勿继续连接，并联系 KELVOR 支持";
constexpr const char* other_text = "与 KELVOR 建立加密连接失败，请检查网络、代理或安全软件设置";

} // namespace

// The order of the tests is the priority: with both the date and the name flag set, the clock text
// is returned, whatever `code` says.
std::string tls_failure_text(unsigned long code, unsigned long flags) {
    // The notification's flags are the more precise; several may be set, and the first that a user
    // can act on in this order wins.
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
        return revoked_text;
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return clock_text;
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return untrusted_text;
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return name_text;
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
        return revocation_offline_text;
    }
    switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return revoked_text;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return clock_text;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return untrusted_text;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return name_text;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        return revocation_offline_text;
    // These codes do not lead to one of the specific causes above, so they share the general text.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return other_text;
    // The empty string tells the caller that this is some other kind of failure.
    default:
        return {};
    }
}

} // namespace kelvor::platform
