#pragma once

#include <string>
#include <string_view>

namespace kelvor::platform {

// UTF-8 to UTF-16 and back for the wide Windows API. Invalid input is replaced with U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace kelvor::platform
