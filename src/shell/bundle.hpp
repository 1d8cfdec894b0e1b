#pragma once

#include <span>
#include <string_view>

namespace kelvor::shell {

// One file built into the executable: its path inside the bundle ("/index.html") and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

// The interface bundle the window shows (generated at build time from ui/dist).
std::span<const EmbeddedFile> interface_bundle();

// The application icons ("/kelvor-toolbox-32.png" ...), for the window and the tray (generated at build
// time; the Windows shell takes its icons from the resource script instead).
std::span<const EmbeddedFile> application_icons();

// The file with exactly this path, or nothing.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

// Sent with every answer of the app's origin (the interface's build repeats it as a meta tag, and its
// build test holds the two equal). Calls to the back end travel over the shell's message channel,
// which connect-src does not govern; only the shell's own IPC scheme is admitted for connections. The
// one inline script is the page's theme script (ui/theme-boot.js), admitted by its hash.
inline constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self' 'sha256-10eTOILvHtNdedaNu77giAM3XJE7una/tazb1djnyeE='; "
    "img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

// The Content-Type of a bundle file, by its extension.
std::string_view content_type_for(std::string_view path);

// One answer of the app's origin: what the shell hands its engine for a request of `path` (the URL's
// path, without query or fragment; "" and "/" mean the start page).
struct BundleResponse {
    int status;
    std::string_view content_type;
    std::span<const unsigned char> body;
};
BundleResponse serve_bundle_path(std::span<const EmbeddedFile> files, std::string_view path);

// The response headers every answer of the app's origin carries, besides Content-Type.
struct Header {
    std::string_view name;
    std::string_view value;
};
std::span<const Header> bundle_response_headers();

} // namespace kelvor::shell
