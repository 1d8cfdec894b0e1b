/*
 * Sends JSON calls to the relay's account API and turns the answers into plain values or readable
 * errors. The verb helpers just pick a method and body; relay_request checks the path, builds and
 * sends the request, then sorts the answer by status. A 2xx answer yields its payload, another
 * status yields the relay's own message with the code appended. No state is kept between calls, so
 * client, path and token come in with each one.
 */
#include "relay/relay_request.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace kelvor::relay {
namespace {

const char* method_name(Method method) {
    switch (method) {
    case Method::get:
        return "GET";
    case Method::post:
        return "POST";
    case Method::put:
        return "PUT";
    case Method::del:
        return "DELETE";
    }
    // Reached only by a value outside the enumeration; it gives the function a result on that path
    // too.
    return "GET";
}

// An answer cut off at the size limit may still look like JSON up to that point, so an incomplete
// body is refused before parsing.
std::optional<Json> parse_json(const platform::HttpResponse& response) {
    if (!response.body_complete) {
        return std::nullopt;
    }
    // Too deep counts as not JSON: such an answer is never built into a tree.
    return json_reader::parse_or_nothing(response.body);
}

// The relay's text for a failed answer: "message" when it is a string, else "error"."message" when
// there is no "message" at all, else a generic text. The relay's own words are cleaned, as every
// outside text is, before they become part of a message.
std::string failure_text(const Json& body) {
    if (body.is_object()) {
        // A "message" of another type ends the search: {"message": 5, "error": {"message": "x"}}
        // gives the generic text, not "x".
        if (const auto message = body.find("message"); message != body.end()) {
            return message->is_string() ? text::clean_outside_text(message->get_ref<const std::string&>()) : "请求失败";
        }
        if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
            if (const auto message = error->find("message"); message != error->end() && message->is_string()) {
                return text::clean_outside_text(message->get_ref<const std::string&>());
            }
        }
    }
    return "请求失败";
}

} // namespace

std::string relay_api_base(std::string_view origin) {
    // The loop takes off every trailing slash, so "host//" and "host" both become "host/v1".
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    return std::string(origin) + "/v1";
}

std::string account_api_base(const KelvorClient& client) {
    std::string_view origin = client.origin();
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    return std::string(origin) + "/api/v1";
}

Result<Json> relay_request(const KelvorClient& client, Method method, std::string_view path, std::string_view token,
                           const std::optional<Json>& body, EmptySuccess empty, std::size_t max_body_bytes) {
    // A path may only name something below the account API; it can neither climb out of it nor
    // point at another server.
    if (path.find("://") != std::string_view::npos || path.find("..") != std::string_view::npos) {
        return fail("请求路径不合法");
    }
    // The URL below adds its own slash, so "/a/b" and "a/b" must reach the same address.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }

    platform::HttpRequest request;
    request.method = method_name(method);
    request.url = account_api_base(client) + "/" + std::string(path);
    request.headers.emplace_back("Accept", "application/json");
    request.max_body_bytes = max_body_bytes;
    if (!token.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    }
    if (body) {
        // Compact output; invalid UTF-8 in a string is replaced instead of making dump throw, so
        // bad input cannot escape as an exception here.
        request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        request.headers.emplace_back("Content-Type", "application/json");
    }

    auto response = client.http().send(request);
    if (!response) {
        return fail("无法连接 KELVOR：" + text::clean_outside_text(response.error().message));
    }

    const std::optional<Json> parsed = parse_json(*response);
    const std::uint16_t status = response->status;
    if (status >= 200 && status <= 299) {
        // Must come before the parse check, because an empty body is not JSON and would be
        // reported as unreadable. A body that is empty but incomplete does not count as done.
        if (empty == EmptySuccess::null && response->body_complete && response->body.empty()) {
            return Json(nullptr);
        }
        if (!parsed) {
            return fail("KELVOR 返回了无法解析的数据");
        }
        if (parsed->is_object()) {
            // Just the value of "data" is handed on, even when it is null, and its sibling fields
            // are dropped. An object without "data", or any other JSON value, is returned whole.
            if (const auto data = parsed->find("data"); data != parsed->end()) {
                return *data;
            }
        }
        return *parsed;
    }
    // An error answer need not be JSON: a 502 with an HTML body becomes null here and ends as
    // "请求失败（HTTP 502）".
    const std::string text = failure_text(parsed.value_or(Json(nullptr)));
    return fail(text + "（HTTP " + std::to_string(status) + "）", status);
}

Result<Json> relay_get(const KelvorClient& client, std::string_view path, std::string_view token) {
    return relay_request(client, Method::get, path, token, std::nullopt);
}

Result<Json> relay_post(const KelvorClient& client, std::string_view path, std::string_view token, const Json& body) {
    return relay_request(client, Method::post, path, token, body);
}

Result<Json> relay_put(const KelvorClient& client, std::string_view path, std::string_view token, const Json& body) {
    return relay_request(client, Method::put, path, token, body);
}

Result<Json> relay_delete(const KelvorClient& client, std::string_view path, std::string_view token) {
    return relay_request(client, Method::del, path, token, std::nullopt);
}

} // namespace kelvor::relay
