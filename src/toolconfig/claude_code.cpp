/*
 * Writes the relay's address and key into the env object of Claude Code's settings.json and reads
 * them back. The merge and the reader touch no file: each works on the current text it is given,
 * where no text means no file yet. configure_claude_code passes the merge to
 * configure_profile_file as a callback.
 */
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

Result<std::string> merge_claude_code_settings(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto settings = parse_json_object(current);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    nlohmann::json* env = object_member(*settings, "env");
    // An absent env is created as an empty object. nullptr means the key holds another kind, such
    // as a string, and the merge then stops before changing anything.
    if (env == nullptr) {
        return fail("Claude settings.json 中的 env 不是对象，未进行覆盖");
    }
    // Claude Code appends its own API paths to the origin, so it gets no "/v1".
    (*env)["ANTHROPIC_BASE_URL"] = relay.relay_origin;
    (*env)["ANTHROPIC_AUTH_TOKEN"] = relay.api_key;
    (*env)["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
    return render_json_config(*settings, current, "Claude");
}

EntryReading read_claude_code_settings(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto settings = load_json_text(current);
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    const auto env = settings->find("env");
    if (env == settings->end() || !env->is_object()) {
        return std::nullopt;
    }
    const auto url = env->find("ANTHROPIC_BASE_URL");
    const auto token = env->find("ANTHROPIC_AUTH_TOKEN");
    // Either member alone is enough for an entry; a missing or non-string token then shows up as
    // an empty key.
    if (url == env->end() && token == env->end()) {
        return std::nullopt;
    }
    RelayEntry entry;
    entry.api_key = token != env->end() && token->is_string() ? token->get<std::string>() : "";
    // Without a base address of its own the tool talks to its maker's service.
    entry.reaches_relay = url != env->end() && url->is_string() && url->get<std::string>() == relay.relay_origin;
    return entry;
}

Result<ChangedLocations> configure_claude_code(const ConfigEnvironment& env, std::string_view api_key,
                                               std::string_view model) {
    return configure_profile_file(env, "claude", merge_claude_code_settings, api_key, model);
}

} // namespace kelvor::toolconfig
