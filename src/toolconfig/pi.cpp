/*
 * Merges relay settings into Pi's JSON model registry and reads the relay entry back from it. The
 * merge works on a parsed tree: it fills in providers.kelvor, replaces the authentication headers,
 * makes sure the model is listed, then renders the tree. The reader looks at the same provider
 * object without changing it, and configure_pi hands the merge to configure_profile_file.
 */
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

// Errors return before rendering, so no half-merged text gets out. Unlike the OpenCode merge, no
// default model is written; the model only becomes an entry of the list.
Result<std::string> merge_pi_models(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto registry = parse_json_object(current);
    if (!registry) {
        return std::unexpected(registry.error());
    }
    const std::string model(relay.model);
    nlohmann::json* providers = object_member(*registry, "providers");
    if (providers == nullptr) {
        return fail("Pi providers 不是对象，未进行覆盖");
    }
    nlohmann::json* provider = object_member(*providers, "kelvor");
    if (provider == nullptr) {
        return fail("Pi KELVOR provider 不是对象，未进行覆盖");
    }
    (*provider)["baseUrl"] = relay.relay_api_base;
    (*provider)["apiKey"] = relay.api_key;
    (*provider)["api"] = "openai-responses";

    nlohmann::json* headers = object_member(*provider, "headers");
    if (headers == nullptr) {
        return fail("Pi KELVOR headers 不是对象，未进行覆盖");
    }
    // The relay header must be set after this call, or the stripping could take it out again.
    strip_auth_headers(*headers);
    (*headers)[std::string(relay_header_name)] = relay_header_value;

    // A missing list is created empty. emplace returns an iterator and a flag, and first is the
    // iterator to the new array, so the code below handles both cases alike.
    auto models = provider->find("models");
    if (models == provider->end()) {
        models = provider->emplace("models", nlohmann::json::array()).first;
    }
    // An existing value of another type is refused rather than replaced, which keeps the user's
    // data.
    if (!models->is_array()) {
        return fail("Pi KELVOR models 不是数组，未进行覆盖");
    }
    // The first entry whose id is exactly the model is the model's entry; later duplicates stay as
    // they are.
    const std::string name = model + " via KELVOR";
    bool found = false;
    // Iterates by reference so that the new name lands in the registry. Entries that are not
    // objects, or whose id is missing or not a string, are skipped and left as they are.
    for (auto& entry : *models) {
        if (entry.is_object()) {
            const auto id = entry.find("id");
            if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == model) {
                entry["name"] = name;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        // Each inner pair starts with a string, so the braces build one object with id and name
        // rather than an array of arrays.
        models->push_back({{"id", model}, {"name", name}});
    }
    return render_json_config(*registry, current, "Pi");
}

EntryReading read_pi_models(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto registry = load_json_text(current);
    if (!registry) {
        return std::unexpected(std::move(registry.error()));
    }
    // find returns end for a value that is not an object, so a document with another top-level
    // type also ends here as "no entry".
    const auto providers = registry->find("providers");
    if (providers == registry->end() || !providers->is_object()) {
        return std::nullopt;
    }
    const auto provider = providers->find("kelvor");
    if (provider == providers->end() || !provider->is_object()) {
        return std::nullopt;
    }
    // Yields nothing for a missing or non-string value, so a malformed key reads as an empty
    // api_key and a malformed address as not reaching the relay.
    const auto text = [&](const char* name) {
        const auto value = provider->find(name);
        return value != provider->end() && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    };
    // Pi keeps no default model in this file: the user picks one of the listed models in the tool.
    RelayEntry entry;
    entry.api_key = text("apiKey").value_or("");
    entry.reaches_relay = text("baseUrl") == std::string(relay.relay_api_base);
    return entry;
}

Result<ChangedLocations> configure_pi(const ConfigEnvironment& env, std::string_view api_key, std::string_view model) {
    return configure_profile_file(env, "pi", merge_pi_models, api_key, model);
}

} // namespace kelvor::toolconfig
