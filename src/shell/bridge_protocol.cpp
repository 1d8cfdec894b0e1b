#include "shell/bridge_protocol.hpp"

#include "commands/command_table.hpp"
#include "core/json_reader.hpp"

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

// Reads the top-level "id" of a request without building anything, so that a request refused for
// its arguments (nested past the reader's limit, say) can still be answered under its id.
class TopLevelId final : public nlohmann::json_sax<Json> {
public:
    Json id;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t&) override { return value(Json()); }
    bool binary(binary_t&) override { return value(Json()); }
    bool start_object(std::size_t) override { return enter(true); }
    bool key(string_t& name) override {
        m_id_next = m_depth == 1 && name == "id";
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        id = Json();
        return false;
    }

private:
    bool value(Json v) {
        if (m_id_next) {
            // The last "id" counts, as it does in the parsed request.
            id = usable_id(v) ? std::move(v) : Json();
            m_id_next = false;
        }
        return true;
    }
    bool enter(bool object) {
        if (m_depth == 0 && !object) {
            return false; // not a request object
        }
        if (m_id_next) {
            id = Json();
            m_id_next = false;
        }
        ++m_depth;
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
    bool m_id_next = false;
};

} // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view text, bool needs_id) {
    // Arguments nested past the reader's limit are refused like any text that is not a request.
    Json request = json_reader::parse_or_nothing(text).value_or(Json());
    if (!request.is_object()) {
        return fail(invalid_request_message);
    }
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        return fail(invalid_request_message);
    }
    BridgeRequest parsed{.id = Json(), .command = command->get<std::string>(), .args = Json::object()};
    if (const auto id = request.find("id"); id != request.end() && usable_id(*id)) {
        parsed.id = *id;
    } else if (needs_id) {
        return fail(invalid_request_message);
    }
    if (const auto args = request.find("args"); args != request.end()) {
        parsed.args = std::move(*args);
    }
    if (auto checked = check_number_texts(parsed.command, parsed.args, number_texts(text, "args")); !checked) {
        return std::unexpected(checked.error());
    }
    return parsed;
}

Json bridge_request_id(std::string_view text) {
    TopLevelId reader;
    if (!Json::sax_parse(text, &reader, Json::input_format_t::json, true, false)) {
        return Json();
    }
    return reader.id;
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
