/*
 * Merges relay settings into OpenCode's JSON configuration and reads back what such a
 * configuration says about the relay. Merging parses the current text, walks down provider.kelvor
 * through object_member, writes at each level and renders the whole tree at the end. Reading
 * follows the same path but changes nothing. configure_opencode passes the merge function to
 * configure_profile_file, which supplies the current text and writes the result.
 */
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

// Every failure returns before render_json_config, so a caller gets either a complete new text or
// an error, with no partial merge. The edits touch single keys, and the other keys in these
// objects keep their values.
Result<std::string> merge_opencode_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto config = parse_json_object(current);
    if (!config) {
        return std::unexpected(config.error());
    }
    const std::string model(relay.model);
    // A schema value that is already present is kept, unlike the model, which is replaced on each
    // merge.
    if (!config->contains("$schema")) {
        (*config)["$schema"] = opencode_schema_url;
    }
    (*config)["model"] = "kelvor/" + model;

    // The pointers from here on refer to nodes inside config, so writing through them changes the
    // tree that is rendered at the end. A null pointer means the level cannot be used as an object
    // and stops the merge.
    nlohmann::json* providers = object_member(*config, "provider");
    if (providers == nullptr) {
        return fail("OpenCode provider 不是对象，未进行覆盖");
    }
    nlohmann::json* provider = object_member(*providers, "kelvor");
    if (provider == nullptr) {
        return fail("OpenCode KELVOR provider 不是对象，未进行覆盖");
    }
    (*provider)["npm"] = "@ai-sdk/openai";
    (*provider)["name"] = "KELVOR";

    nlohmann::json* options = object_member(*provider, "options");
    if (options == nullptr) {
        return fail("OpenCode KELVOR options 不是对象，未进行覆盖");
    }
    (*options)["baseURL"] = relay.relay_api_base;
    (*options)["apiKey"] = relay.api_key;
    nlohmann::json* headers = object_member(*options, "headers");
    if (headers == nullptr) {
        return fail("OpenCode KELVOR headers 不是对象，未进行覆盖");
    }
    // Stripping runs before the relay header is set, so it cannot remove the header written next.
    strip_auth_headers(*headers);
    (*headers)[std::string(relay_header_name)] = relay_header_value;

    nlohmann::json* models = object_member(*provider, "models");
    if (models == nullptr) {
        return fail("OpenCode KELVOR models 不是对象，未进行覆盖");
    }
    // The entry's key is the bare model while the top-level default carries the prefix: for "m1"
    // the default is "kelvor/m1", the key is "m1" and the name is "m1 via KELVOR".
    nlohmann::json* entry = object_member(*models, model);
    if (entry == nullptr) {
        return fail("OpenCode 目标模型配置不是对象，未进行覆盖");
    }
    (*entry)["name"] = model + " via KELVOR";
    return render_json_config(*config, current, "OpenCode");
}

// Has three outcomes: an error when the text cannot be loaded, nothing when there is no kelvor
// provider object, and otherwise an entry whose missing fields stay empty.
EntryReading read_opencode_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto config = load_json_text(current);
    if (!config) {
        return std::unexpected(std::move(config.error()));
    }
    // Accepts null and non-object input, so lookups can be chained without a check at each level.
    // The returned pointer is valid only while config lives.
    const auto member = [](const nlohmann::json* object, const char* name) -> const nlohmann::json* {
        if (object == nullptr || !object->is_object()) {
            return nullptr;
        }
        const auto found = object->find(name);
        return found != object->end() ? &*found : nullptr;
    };
    // A value of another type, such as a number, counts as missing instead of making get throw.
    const auto text = [](const nlohmann::json* value) {
        return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    };
    const nlohmann::json* provider = member(member(&*config, "provider"), "kelvor");
    if (provider == nullptr || !provider->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json* options = member(provider, "options");
    RelayEntry entry;
    entry.api_key = text(member(options, "apiKey")).value_or("");
    // The tool uses our provider only while its default model is one of ours: "kelvor/<model>".
    constexpr std::string_view prefix = "kelvor/";
    const auto model = text(member(&*config, "model"));
    const bool selected = model && model->starts_with(prefix);
    if (selected) {
        // "kelvor/m1" gives "m1". A bare "kelvor/" still counts as selected and gives an empty
        // model.
        entry.model = model->substr(prefix.size());
    }
    // Both conditions must hold. A missing baseURL compares unequal to any string, and the match
    // is exact, so a differing trailing slash means the relay is not reached.
    entry.reaches_relay = selected && text(member(options, "baseURL")) == std::string(relay.relay_api_base);
    return entry;
}

Result<ChangedLocations> configure_opencode(const ConfigEnvironment& env, std::string_view api_key,
                                            std::string_view model) {
    return configure_profile_file(env, "opencode", merge_opencode_config, api_key, model);
}

} // namespace kelvor::toolconfig
