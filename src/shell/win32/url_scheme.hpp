#pragma once

#include <string>

namespace kelvor::shell::win32 {

// The open command Windows runs for a plexuna: link: this program with the link as its one argument.
std::wstring scheme_open_command(const std::wstring& executable);

// Makes this program the current user's handler for plexuna: links (HKCU\Software\Classes\plexuna)
// when no handler is registered or the registered one is another program. Answers whether the keys
// were written; a failure leaves the previous registration in place.
bool register_url_scheme(const std::wstring& executable);

} // namespace kelvor::shell::win32
