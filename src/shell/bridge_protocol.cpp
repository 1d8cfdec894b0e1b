/*
 * Turns page text into a BridgeRequest, and results and events back into JSON text.
 * parse_bridge_request checks the shape, the command name and the id, then has the written numbers
 * checked. When it fails, bridge_request_id can read the id again from the same text, so that
 * bridge_reply_message can address the refusal.
 */
#include "shell/bridge_protocol.hpp"

#include "shell/command_table.hpp"

namespace kelvor::shell {

namespace {

// Whole numbers only: 7 and -7 pass, 7.0 and "7" do not.
bool usable_id(const Json& id) {
    return id.is_number_unsigned() || id.is_number_integer();
}

// Text that crossed from the page may hold lone surrogates turned into invalid UTF-8; it is written
// back with replacement characters rather than failing the whole message.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view text, bool needs_id) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is refused by the next check.
    Json request = Json::parse(text, nullptr, false);
    if (!request.is_object()) {
        return fail(invalid_request_message);
    }
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        return fail(invalid_request_message);
    }
    BridgeRequest parsed{.id = Json(), .command = command->get<std::string>(), .args = Json::object()};
    // Without needs_id, a missing or unusable id is not an error; parsed.id stays null.
    if (const auto id = request.find("id"); id != request.end() && usable_id(*id)) {
        parsed.id = *id;
    } else if (needs_id) {
        return fail(invalid_request_message);
    }
    if (const auto args = request.find("args"); args != request.end()) {
        parsed.args = std::move(*args);
    }
    // The raw text is needed as well, since a parsed double no longer shows how the number was
    // written.
    if (auto checked = check_number_texts(parsed.command, parsed.args, number_texts(text, "args")); !checked) {
        return std::unexpected(checked.error());
    }
    return parsed;
}

Json bridge_request_id(std::string_view text) {
    const Json request = Json::parse(text, nullptr, false);
    if (request.is_object()) {
        if (const auto id = request.find("id"); id != request.end() && usable_id(*id)) {
            return *id;
        }
    }
    return Json();
}

std::string bridge_reply_message(const Json& id, const Result<Json>& result) {
    Json message = Json::object();
    message["kind"] = "reply";
    message["id"] = id;
    if (result) {
        message["ok"] = true;
        message["value"] = *result;
    } else {
        message["ok"] = false;
        message["error"] = result.error().message;
    }
    return dump(message);
}

std::string bridge_event_message(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["kind"] = "event";
    message["event"] = std::string(event);
    message["payload"] = payload;
    return dump(message);
}

} // namespace kelvor::shell
