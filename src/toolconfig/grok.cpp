/*
 * Points Grok's TOML configuration at the relay and reads that setup back. The merge turns the
 * current text into new text without touching the disk, and configure_grok hands it to
 * configure_profile_file as a callback. The reader follows the same link the merge writes:
 * models.default holds a name, and the table of that name under "model" holds the key and base
 * URL.
 */
#include <array>

#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

Result<std::string> merge_grok_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto document = parse_toml_document(current);
    if (!document) {
        return std::unexpected(document.error());
    }
    // Needs a named local, because the writes below keep only a string_view of it.
    const std::string entry_name = std::string(relay.model) + " via KELVOR";
    struct Write {
        std::array<std::string_view, 3> path;
        // Two-key paths leave the third slot empty; the length keeps that slot from being used as
        // a key.
        std::size_t length;
        std::string_view value;
    };
    const std::array<Write, 9> writes{{
        {{"endpoints", "models_base_url"}, 2, relay.relay_api_base},
        {{"auth", "preferred_method"}, 2, "api_key"},
        {{"models", "default"}, 2, relay.model},
        {{"models", "web_search"}, 2, relay.model},
        {{"model", relay.model, "model"}, 3, relay.model},
        {{"model", relay.model, "name"}, 3, entry_name},
        {{"model", relay.model, "base_url"}, 3, relay.relay_api_base},
        {{"model", relay.model, "api_key"}, 3, relay.api_key},
        {{"model", relay.model, "api_backend"}, 3, "responses"},
    }};
    // The writes made through this handle must show up in document->to_string() below, so it
    // cannot be a detached copy.
    toml::Table root = document->root();
    for (const auto& write : writes) {
        const std::span<const std::string_view> path(write.path.data(), write.length);
        if (auto set = root.set_string_at(path, write.value); !set) {
            // Only the keys up to the one that holds something other than a table are named.
            std::string dotted;
            // With `model = "x"` in the file, the index is 0 and the message names just model.
            for (std::size_t i = 0; i <= set.error().index && i < path.size(); ++i) {
                dotted += (i == 0 ? "" : ".") + toml::format_key(path[i]);
            }
            return fail("Grok 配置中的 " + dotted + " 不是 TOML 表，未进行覆盖");
        }
    }
    return document->to_string();
}

EntryReading read_grok_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto document = load_toml_text(current);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    // A missing table, a missing key and a non-string value all give nothing.
    const auto text_of = [](const std::optional<toml::Table>& table, std::string_view key) {
        const auto node = table ? table->get(key) : std::nullopt;
        const auto value = node ? node->as_string() : std::nullopt;
        return value ? std::optional(std::string(*value)) : std::nullopt;
    };
    const toml::Table root = document->root();
    // The default model names the entry under "model" that the tool uses.
    const auto model = text_of(root.get_table("models"), "default");
    const auto models = root.get_table("model");
    const auto model_entry = model && models ? models->get_table(*model) : std::nullopt;
    if (!model_entry) {
        return std::nullopt;
    }
    RelayEntry entry;
    entry.api_key = text_of(model_entry, "api_key").value_or("");
    entry.model = model;
    // The match is exact: a missing base_url or an extra trailing slash gives false.
    entry.reaches_relay = text_of(model_entry, "base_url") == std::string(relay.relay_api_base);
    return entry;
}

Result<ChangedLocations> configure_grok(const ConfigEnvironment& env, std::string_view api_key,
                                        std::string_view model) {
    // The label must equal the one in the adapter table, which read_tool_config uses to find the
    // file.
    return configure_profile_file(env, "grok", merge_grok_config, api_key, model);
}

} // namespace kelvor::toolconfig
