#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::shell {

// The messages that cross between the page's `window.kelvorBridge` and the shell. Both shells read
// requests the same way; the Windows shell, whose channel carries plain messages both ways, also
// writes replies and events with the functions below (the GTK shell answers through WebKit's reply
// objects and calls a page function for events).
//
//   page -> shell   {"id": <number>, "command": "<name>", "args": {...}}      ("id" only where needed)
//   shell -> page   {"kind": "reply", "id": <number>, "ok": true, "value": <JSON>}
//                   {"kind": "reply", "id": <number>, "ok": false, "error": "<message>"}
//                   {"kind": "event", "event": "<name>", "payload": <JSON>}
struct BridgeRequest {
    Json id;             // null when the request carries none
    std::string command; // never empty
    Json args;           // the object the command decodes (an empty object when absent)
};

// Refusals of the bridge itself, shown by the interface like any command's message.
inline constexpr const char* invalid_request_message = "无效的命令请求";
inline constexpr const char* not_ready_message = "应用尚未就绪";

// Reads one request. `needs_id` asks for a numeric "id" (the Windows channel matches replies by it).
// A text that is not such an object fails with invalid_request_message; an integer argument written
// with a fraction fails with the command table's decoding message.
Result<BridgeRequest> parse_bridge_request(std::string_view text, bool needs_id);

// The id of a request that failed to parse, when it had a usable one (null otherwise), so that the
// page's call can still be answered with the refusal.
Json bridge_request_id(std::string_view text);

std::string bridge_reply_message(const Json& id, const Result<Json>& result);
std::string bridge_event_message(std::string_view event, const Json& payload);

} // namespace kelvor::shell
