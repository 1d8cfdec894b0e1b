#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/url_opener.hpp"

namespace kelvor::platform {

// Asks the shell to open a wide-character URL: ShellExecuteW's answer (above 32 is success).
using ShellOpen = std::function<long long(const std::wstring& url)>;

// The system opener with its shell call replaced, so tests can watch the thread state it runs in.
std::unique_ptr<UrlOpener> make_shell_url_opener(ShellOpen shell_open);

} // namespace kelvor::platform
