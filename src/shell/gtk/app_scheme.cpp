#include "shell/gtk/app_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/bundle.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk {

namespace {

struct UriParts {
    std::string scheme;
    std::string host;
    std::string path;
};

// Returns false and leaves parts untouched when uri is null or malformed; on success, a component
// the URI lacks becomes an empty string.
bool parse_uri(const char* uri, UriParts& parts) {
    if (uri == nullptr) {
        return false;
    }
    // The path keeps its percent escapes: /a%2Fb stays as it is and does not turn into /a/b.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const char* path = g_uri_get_path(parsed);
    // The getters return pointers owned by parsed, so the copies must be made before it is
    // released.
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
    for (const auto& header : bundle_response_headers()) {
        const std::string name(header.name);
        const std::string value(header.value);
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    // Only the app's host has files; any other answers "not found".
    UriParts parts;
    const bool own_host = parse_uri(webkit_uri_scheme_request_get_uri(request), parts) && parts.host == app_host;
    const BundleResponse answer =
        serve_bundle_path(own_host ? interface_bundle() : std::span<const EmbeddedFile>(), parts.path);
    test_hooks::trace_served(parts.path, answer.body.size());
    finish_with(request, static_cast<guint>(answer.status), answer.content_type, answer.body);
}

} // namespace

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
