#pragma once

#include <string>

namespace kelvor::platform {

// What a user can do about a failed TLS handshake, in their words, from WinHTTP's error code and the
// flags of its secure-failure notification (WINHTTP_CALLBACK_STATUS_FLAG_*; 0 when none arrived).
// Empty when the failure is not about the server's certificate or the secure channel.
std::string tls_failure_text(unsigned long code, unsigned long flags);

} // namespace kelvor::platform
