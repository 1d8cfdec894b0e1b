/*
 * Checks how the Codex and Grok TOML adapters turn relay settings into configuration text. Some
 * tests run configure_tool in a temporary home and read the file it wrote; the others hand text
 * straight to a merge function through the merge helper. Results are compared as exact bytes,
 * which pins comments, key order and layout, and also parsed, which shows that each value sits at
 * the intended path. The expected literals repeat the values of test_key and test_gateway, so a
 * change to those constants has to be made here too.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

const RelaySettings relay{test_key, "gpt-5.6", test_origin, test_gateway};

// The adapters take an optional text, but this helper passes one that is present, so the case of
// no file at all is covered by the configure_tool tests instead.
std::string merge(Result<std::string> (*merge_fn)(const std::optional<std::string>&, const RelaySettings&),
                  const std::string& before, const RelaySettings& settings = relay) {
    auto text = merge_fn(before, settings);
    EXPECT_TRUE(text) << text.error().message;
    // The expectation above doesn't stop the test. On failure an empty string is returned rather
    // than dereferencing an error, and the caller's own checks then run against that.
    return text ? *text : std::string();
}

using TomlAdapters = TempHome;

TEST_F(TomlAdapters, CodexOnAnEmptyProfileCreatesFolderAndFile) {
    auto outcome = configure_tool(env(), "codex", test_key, "gpt-5.6");
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto path = home() / ".codex" / "config.toml";
    // The whole list is compared, so reporting a second path, such as a backup, would fail as
    // well.
    EXPECT_EQ(outcome->changed_files, std::vector<std::string>{platform::path_text(path)});
    const auto text = read_bytes(path);
    // Both root keys must come before the first header: in TOML a bare key written after a header
    // belongs to that table.
    EXPECT_EQ(text, "model = \"gpt-5.6\"\n"
                    "model_provider = \"kelvor\"\n"
                    "\n"
                    "[model_providers]\n"
                    "\n"
                    "[model_providers.kelvor]\n"
                    "name = \"KELVOR\"\n"
                    "base_url = \"https://relay.example.test/v1\"\n"
                    "wire_api = \"responses\"\n"
                    "requires_openai_auth = false\n"
                    "experimental_bearer_token = \"sk-test-0123456789\"\n"
                    "http_headers = { x-openai-actor-authorization = \"zanthorix\" }\n");
    const auto parsed = parse_toml(text);
    EXPECT_EQ(toml_string(parsed, {"model"}), "gpt-5.6");
    EXPECT_EQ(toml_string(parsed, {"model_providers", "kelvor", "http_headers", "x-openai-actor-authorization"}),
              "zanthorix");
    // The value is an optional, so a missing key fails here instead of passing as false.
    EXPECT_EQ(parsed["model_providers"]["kelvor"]["requires_openai_auth"].value<bool>(), false);
    // There was no earlier file to save, so the first run must leave no backup.
    EXPECT_TRUE(tree(data() / std::string(platform::app_data_folder_name()) / "backups").empty());
}

TEST(CodexConfig, KeepsCommentsAndOtherProvidersAndEditsOnlyItsOwn) {
    // The adapter's own section starts with other ways to authenticate (env_key, auth, an
    // Authorization header) beside harmless keys (stream_max_retries, X-Trace). The first group
    // must go and the second must stay.
    const std::string before = "# my settings\n"
                               "model = \"o3\"   # old default\n"
                               "approval_policy = \"never\"\n"
                               "\n"
                               "[model_providers.azure]  # work account\n"
                               "name = \"Azure\"\n"
                               "base_url = \"https://example.azure.test\"\n"
                               "env_key = \"AZURE_KEY\"\n"
                               "\n"
                               "[model_providers.kelvor]\n"
                               "name = \"old\"\n"
                               "env_key = \"KELVOR_KEY\"\n"
                               "stream_max_retries = 3\n"
                               "http_headers = { \"Authorization\" = \"Bearer x\", \"X-Trace\" = \"1\" }\n"
                               "auth = { command = \"get-token\" }\n"
                               "\n"
                               "[model_providers.kelvor.env_http_headers]\n"
                               "X-OPENAI-ACTOR-AUTHORIZATION = \"RELAY_HEADER\"\n"
                               "\n"
                               "[profiles.fast]\n"
                               "model = \"o4-mini\"\n";
    const auto after = merge(merge_codex_config, before);
    // Existing keys are edited where they stand: the model value changes but its trailing comment
    // remains. Missing keys go to the end of their table, so model_provider follows
    // approval_policy and base_url follows http_headers, both ahead of the blank line.
    EXPECT_EQ(after, "# my settings\n"
                     "model = \"gpt-5.6\"   # old default\n"
                     "approval_policy = \"never\"\n"
                     "model_provider = \"kelvor\"\n"
                     "\n"
                     "[model_providers.azure]  # work account\n"
                     "name = \"Azure\"\n"
                     "base_url = \"https://example.azure.test\"\n"
                     "env_key = \"AZURE_KEY\"\n"
                     "\n"
                     "[model_providers.kelvor]\n"
                     "name = \"KELVOR\"\n"
                     "stream_max_retries = 3\n"
                     "http_headers = { \"X-Trace\" = \"1\", x-openai-actor-authorization = \"zanthorix\" }\n"
                     "base_url = \"https://relay.example.test/v1\"\n"
                     "wire_api = \"responses\"\n"
                     "requires_openai_auth = false\n"
                     "experimental_bearer_token = \"sk-test-0123456789\"\n"
                     "\n"
                     "[model_providers.kelvor.env_http_headers]\n"
                     "\n"
                     "[profiles.fast]\n"
                     "model = \"o4-mini\"\n");
    const auto parsed = parse_toml(after);
    EXPECT_EQ(toml_string(parsed, {"model_providers", "azure", "env_key"}), "AZURE_KEY");
    // These two checks test presence, not value: a key left behind with any value would fail them.
    EXPECT_FALSE(parsed["model_providers"]["kelvor"]["env_key"]);
    EXPECT_FALSE(parsed["model_providers"]["kelvor"]["auth"]);
    // The entry was written in capitals, so header names are matched without regard to case. Its
    // table stays, emptied.
    EXPECT_TRUE(parsed["model_providers"]["kelvor"]["env_http_headers"].as_table()->empty());
    // Two headers went in and two come out: Authorization was removed, X-Trace kept and the
    // adapter's own header added.
    EXPECT_EQ(parsed["model_providers"]["kelvor"]["http_headers"].as_table()->size(), 2u);
}

TEST(CodexConfig, InlineProvidersStayInlineAndATableValuedModelBecomesAString) {
    // A TOML inline table can't be extended by a later header, so a new [model_providers.kelvor]
    // section would make this file invalid. The edit has to happen inside the braces.
    const std::string before =
        "model_providers = { kelvor = { name = \"x\", http_headers = { authorization = \"k\" } }, "
        "other = { name = \"o\" } }\n"
        "\n"
        "[model]\n"
        "weird = true\n";
    const auto after = merge(merge_codex_config, before);
    const auto parsed = parse_toml(after);
    EXPECT_EQ(toml_string(parsed, {"model"}), "gpt-5.6");
    EXPECT_EQ(toml_string(parsed, {"model_providers", "other", "name"}), "o");
    EXPECT_EQ(toml_string(parsed, {"model_providers", "kelvor", "experimental_bearer_token"}), test_key);
    EXPECT_FALSE(parsed["model_providers"]["kelvor"]["http_headers"]["authorization"]);
    // Still one line: the inline tables were edited in place, no section was added.
    EXPECT_EQ(after.find("[model_providers"), std::string::npos) << after;
    EXPECT_TRUE(after.starts_with("model_providers = { kelvor = { name = \"KELVOR\", http_headers = { "
                                  "x-openai-actor-authorization = \"zanthorix\" }, base_url = "))
        << after;
}

TEST(CodexConfig, CrlfAndByteOrderMarkAreKept) {
    // The hex escape ends at '#' because that isn't a hex digit; a letter from a to f in its place
    // would be read as part of the escape.
    const auto after = merge(merge_codex_config, "\xEF\xBB\xBF# c\r\nmodel = \"x\"\r\n");
    EXPECT_TRUE(after.starts_with("\xEF\xBB\xBF# c\r\nmodel = \"gpt-5.6\"\r\n")) << after;
    EXPECT_EQ(after.find("\n"), after.find("\r\n") + 1);
    // Covers the lines the merge added too, not just the two that were there before.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == '\n') {
            EXPECT_EQ(after[i - 1], '\r') << "bare line feed at " << i;
        }
    }
    // Drops the three bytes of the byte order mark, so parsing starts at '#'.
    parse_toml(after.substr(3));
}

TEST_F(TomlAdapters, GrokOnAnEmptyProfileWritesFourInlineTables) {
    auto outcome = configure_tool(env(), "grok", test_key, "grok-4.1");
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto text = read_bytes(home() / ".grok" / "config.toml");
    // The model name is quoted as a key because a bare grok-4.1 would be a dotted key, meaning a
    // table grok-4 with a key 1.
    EXPECT_EQ(text, "endpoints = { models_base_url = \"https://relay.example.test/v1\" }\n"
                    "auth = { preferred_method = \"api_key\" }\n"
                    "models = { default = \"grok-4.1\", web_search = \"grok-4.1\" }\n"
                    "model = { \"grok-4.1\" = { model = \"grok-4.1\", name = \"grok-4.1 via KELVOR\", "
                    "base_url = \"https://relay.example.test/v1\", api_key = \"sk-test-0123456789\", "
                    "api_backend = \"responses\" } }\n");
    const auto parsed = parse_toml(text);
    EXPECT_EQ(toml_string(parsed, {"model", "grok-4.1", "name"}), "grok-4.1 via KELVOR");
    EXPECT_EQ(toml_string(parsed, {"models", "web_search"}), "grok-4.1");
}

TEST(GrokConfig, SectionsAreReusedAndASecondModelIsAdded) {
    const std::string before = "# grok\n"
                               "[models]\n"
                               "default = \"grok-3\"\n"
                               "temperature = 0.2\n"
                               "\n"
                               "[model.grok-3]\n"
                               "model = \"grok-3\"\n"
                               "api_key = \"old\"\n";
    // Two merges in a row, as when the user switches models: the default goes from grok-3 to
    // gpt-5.6 to grok-4.1, and each run adds an entry for its own model.
    const auto first = merge(merge_grok_config, before);
    const RelaySettings second_model{test_key, "grok-4.1", test_origin, test_gateway};
    const auto after = merge(merge_grok_config, first, second_model);
    // The existing section is edited in place, its comment and other keys kept.
    EXPECT_NE(after.find("# grok\n[models]\ndefault = \"grok-4.1\"\ntemperature = 0.2\nweb_search = \"grok-4.1\"\n"),
              std::string::npos)
        << after;
    const auto parsed = parse_toml(after);
    // Entries for models other than the chosen one are left alone, including their keys, and the
    // first run's gpt-5.6 entry survives the second run.
    EXPECT_EQ(toml_string(parsed, {"model", "grok-3", "api_key"}), "old");
    EXPECT_EQ(toml_string(parsed, {"model", "gpt-5.6", "api_key"}), test_key);
    EXPECT_EQ(toml_string(parsed, {"model", "grok-4.1", "base_url"}), test_gateway);
    EXPECT_EQ(toml_string(parsed, {"model", "grok-4.1", "api_backend"}), "responses");
    EXPECT_EQ(toml_string(parsed, {"endpoints", "models_base_url"}), test_gateway);
    EXPECT_EQ(toml_string(parsed, {"auth", "preferred_method"}), "api_key");
    EXPECT_NE(after.find("\"grok-4.1\""), std::string::npos) << "a dotted model name is a quoted key";
}

} // namespace
} // namespace kelvor::toolconfig::testing
