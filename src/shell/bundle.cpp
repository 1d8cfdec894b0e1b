/*
 * Answers requests for the embedded interface from memory: serve_bundle_path maps the path to a
 * file, picks its content type by extension, and falls back to a plain 404. Responses hold views
 * of the embedded bytes and of static data, so no file is copied and the caller's bytes must
 * outlive the response.
 */
#include "shell/bundle.hpp"

#include <array>
#include <utility>

namespace kelvor::shell {

namespace {

constexpr std::string_view not_found = "not found";

} // namespace

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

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
    // The dot is part of each suffix, so the order does not matter: "/a.mjs" does not end in
    // ".js", and "/a.js.map" matches just ".map".
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

BundleResponse serve_bundle_path(std::span<const EmbeddedFile> files, std::string_view path) {
    // Only these two forms lead to the start page; another unknown path gets the 404 below, not
    // index.html.
    const std::string_view wanted = path.empty() || path == "/" ? std::string_view("/index.html") : path;
    if (const EmbeddedFile* file = find_embedded(files, wanted); file != nullptr) {
        return {.status = 200, .content_type = content_type_for(file->path), .body = file->bytes};
    }
    return {.status = 404,
            .content_type = "text/plain; charset=utf-8",
            .body = {reinterpret_cast<const unsigned char*>(not_found.data()), not_found.size()}};
}

std::span<const Header> bundle_response_headers() {
    // Static storage keeps the returned span valid after the call.
    static constexpr std::array<Header, 3> headers{{
        {"Content-Security-Policy", content_security_policy},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    }};
    return headers;
}

} // namespace kelvor::shell
