/*
 * Makes the relay the active provider in Codex's TOML configuration and reads that setup back. The
 * merge edits the parsed document through table handles and renders it at the end, so settings it
 * does not name stay in the document. Each refusal returns before rendering, and the caller gets
 * no half-merged text. configure_codex passes the merge to configure_profile_file as a callback.
 */
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

namespace {

// The table held by `key`, inserted as a new standard table when absent; nothing when the key holds a
// value of another kind.
std::optional<toml::Table> table_or_insert(toml::Table& parent, std::string_view key) {
    // Only an absent key leads to an insert, so an existing table keeps its other members.
    const auto node = parent.get(key);
    if (!node) {
        return parent.insert_table(key);
    }
    return node->as_table();
}

} // namespace

Result<std::string> merge_codex_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto document = parse_toml_document(current);
    if (!document) {
        return std::unexpected(document.error());
    }
    toml::Table root = document->root();
    root.set_string("model", relay.model);
    root.set_string("model_provider", "kelvor");

    // The provider table is nested, model_providers.kelvor, so the outer table has to exist before
    // the inner one can be inserted.
    auto providers = table_or_insert(root, "model_providers");
    if (!providers) {
        return fail("model_providers 不是 TOML 表，未进行覆盖");
    }
    auto provider = table_or_insert(*providers, "kelvor");
    if (!provider) {
        return fail("KELVOR provider 不是 TOML 表，未进行覆盖");
    }
    provider->set_string("name", "KELVOR");
    provider->set_string("base_url", relay.relay_api_base);
    provider->set_string("wire_api", "responses");
    provider->set_bool("requires_openai_auth", false);
    provider->set_string("experimental_bearer_token", relay.api_key);
    // Either would make the tool authenticate some other way than with the bearer token set above.
    provider->remove("env_key");
    provider->remove("auth");

    for (const std::string_view key : {"http_headers", "env_http_headers"}) {
        // Only http_headers is created when missing, because the relay's own header goes there.
        // env_http_headers is cleaned if present and otherwise skipped.
        const bool static_headers = key == "http_headers";
        std::optional<toml::Table> headers;
        if (const auto node = provider->get(key)) {
            headers = node->as_table();
            if (!headers) {
                return fail("provider 请求头不是 TOML 表，未进行覆盖");
            }
        } else if (static_headers) {
            headers = provider->insert_inline_table(key);
        } else {
            continue;
        }
        // Drops authorization headers, whatever their letter case, so that none is sent beside the
        // bearer token.
        strip_auth_headers(*headers);
        if (static_headers) {
            headers->set_string(relay_header_name, relay_header_value);
        }
    }
    return document->to_string();
}

EntryReading read_codex_config(const std::optional<std::string>& current, const RelaySettings& relay) {
    auto document = load_toml_text(current);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    const toml::Table root = document->root();
    // A missing table and a value of another kind both end as "no entry" here, whereas the merge
    // refuses the latter.
    const auto providers = root.get_table("model_providers");
    const auto provider = providers ? providers->get_table("kelvor") : std::nullopt;
    if (!provider) {
        return std::nullopt;
    }
    // Copies the text out of the node; absent keys and non-strings give nothing.
    const auto text_of = [](const toml::Table& table, std::string_view key) -> std::optional<std::string> {
        const auto node = table.get(key);
        const auto value = node ? node->as_string() : std::nullopt;
        return value ? std::optional(std::string(*value)) : std::nullopt;
    };
    RelayEntry entry;
    // A provider table without a token still makes an entry, with an empty key.
    entry.api_key = text_of(*provider, "experimental_bearer_token").value_or("");
    entry.model = text_of(root, "model");
    // The provider table may stay while the tool is switched back to another provider.
    entry.reaches_relay = text_of(root, "model_provider") == "kelvor" &&
                          text_of(*provider, "base_url") == std::string(relay.relay_api_base);
    return entry;
}

Result<ChangedLocations> configure_codex(const ConfigEnvironment& env, std::string_view api_key,
                                         std::string_view model) {
    return configure_profile_file(env, "codex", merge_codex_config, api_key, model);
}

} // namespace kelvor::toolconfig
