#include "shell/gtk/app_scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <string>
#include <utility>

#include "shell/gtk/embedded_files.hpp"

namespace kelvor::shell::gtk {

namespace {

struct UriParts {
    std::string scheme;
    std::string host;
    std::string path;
};

bool parse_uri(const char* uri, UriParts& parts) {
    if (uri == nullptr) {
        return false;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const char* path = g_uri_get_path(parsed);
    parts.scheme = scheme != nullptr ? scheme : "";
    parts.host = host != nullptr ? host : "";
    parts.path = path != nullptr ? path : "";
    g_uri_unref(parsed);
    return true;
}

void finish_with(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
                 std::span<const unsigned char> body) {
    // The bytes are static (embedded) or a short literal: the stream needs no copy and no free.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    // Setting the headers replaces the content type given any other way, so it travels in them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string type(content_type);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

std::span<const unsigned char> text_bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    static constexpr std::string_view not_found = "not found";
    UriParts parts;
    if (!parse_uri(webkit_uri_scheme_request_get_uri(request), parts) || parts.host != app_host) {
        finish_with(request, 404, "text/plain; charset=utf-8", text_bytes(not_found));
        return;
    }
    std::string path = parts.path.empty() || parts.path == "/" ? "/index.html" : parts.path;
    const EmbeddedFile* file = find_embedded(interface_bundle(), path);
    if (file == nullptr) {
        finish_with(request, 404, "text/plain; charset=utf-8", text_bytes(not_found));
        return;
    }
    finish_with(request, 200, content_type_for(file->path), file->bytes);
}

} // namespace

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

bool is_app_uri(const char* uri) {
    UriParts parts;
    return parse_uri(uri, parts) && parts.scheme == app_scheme && parts.host == app_host;
}

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace kelvor::shell::gtk
