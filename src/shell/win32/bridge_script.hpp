#pragma once

#include <string_view>

namespace kelvor::shell::win32 {

// The script WebView2 runs before any script of the page: it defines `window.kelvorBridge` over the
// page's message channel (window.chrome.webview), with the same shape as on Linux:
//   invoke(command, args) -> Promise resolving with the command's JSON result, rejecting with its
//                            message (a string);
//   listen(event, handler) -> a function that removes the handler.
std::wstring_view bridge_script();

} // namespace kelvor::shell::win32
