#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace kelvor::shell::gtk {

// The interface is served from this origin; nothing else is ever loaded into the window.
inline constexpr std::string_view app_scheme = "kelvor";
inline constexpr std::string_view app_host = "app";
inline constexpr const char* app_start_uri = "kelvor://app/index.html";

// True when `uri` belongs to the app's own origin (kelvor://app/...).
bool is_app_uri(const char* uri);

// Serves the embedded interface bundle from kelvor://app/ in `context` and declares the scheme secure
// (so that the clipboard and other secure-context features work), local-storage capable and CORS-enabled
// for its own module scripts.
void register_app_scheme(WebKitWebContext* context);

} // namespace kelvor::shell::gtk
