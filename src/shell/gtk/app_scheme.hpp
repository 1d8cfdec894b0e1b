#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace kelvor::shell::gtk {

// The interface is served from this origin; nothing else is ever loaded into the window.
inline constexpr std::string_view app_scheme = "kelvor";
inline constexpr std::string_view app_host = "app";
inline constexpr const char* app_start_uri = "kelvor://app/index.html";

// Sent with every answer of the app's origin (the interface's build repeats it as a meta tag).
inline constexpr const char* content_security_policy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

// The Content-Type of a bundle file, by its extension.
std::string_view content_type_for(std::string_view path);

// True when `uri` belongs to the app's own origin (kelvor://app/...).
bool is_app_uri(const char* uri);

// Serves the embedded interface bundle from kelvor://app/ in `context` and declares the scheme secure
// (so that the clipboard and other secure-context features work), local-storage capable and CORS-enabled
// for its own module scripts.
void register_app_scheme(WebKitWebContext* context);

} // namespace kelvor::shell::gtk
