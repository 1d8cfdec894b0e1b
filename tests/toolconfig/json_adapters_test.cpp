/*
 * Covers the adapters for tools whose configuration is JSON. Each merge function takes the earlier
 * text, if there was one, and the relay settings, and returns the complete new text without
 * touching a file, so most tests call it directly. The fixture tests go through configure_tool
 * instead, to check the path, the exact bytes and the backups. The common rule is that only the
 * relay's own members are set, and everything else the user had is kept.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

// Shared by the direct merge tests. The two addresses are not interchangeable: the expected Claude
// settings hold the bare origin, while OpenCode and Pi get the one ending in /v1.
const RelaySettings relay{test_key, "gpt-5.6", test_origin, test_gateway};

// Runs a merge that should succeed and parses its text, so callers compare values and not layout.
// EXPECT is used because ASSERT needs a function returning void; the null value returned on
// failure keeps an error result from being dereferenced.
nlohmann::json merged(Result<std::string> (*merge)(const std::optional<std::string>&, const RelaySettings&),
                      const std::string& before, const RelaySettings& settings = relay) {
    auto text = merge(before, settings);
    EXPECT_TRUE(text) << text.error().message;
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

using JsonAdapters = TempHome;

TEST_F(JsonAdapters, NewFilesAreWrittenSortedIndentedWithoutTrailingNewlineAndPrivate) {
    struct Case {
        std::string tool;
        fs::path file;
        std::string expected;
    };
    // The expected texts are complete files. Keys are in alphabetical order at each level, the
    // indent is two spaces and the last byte is the closing brace. OpenCode selects a model by
    // provider and name, hence kelvor/gpt-5.6 at the top but plain gpt-5.6 as the key under
    // models. Pi keeps its models in an array, so there the name becomes an id member.
    const Case cases[] = {
        {"claude", home() / ".claude" / "settings.json",
         "{\n"
         "  \"env\": {\n"
         "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-test-0123456789\",\n"
         "    \"ANTHROPIC_BASE_URL\": \"https://relay.example.test\",\n"
         "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\"\n"
         "  }\n"
         "}"},
        {"opencode", home() / ".config" / "opencode" / "opencode.json",
         "{\n"
         "  \"$schema\": \"https://opencode.ai/config.json\",\n"
         "  \"model\": \"kelvor/gpt-5.6\",\n"
         "  \"provider\": {\n"
         "    \"kelvor\": {\n"
         "      \"models\": {\n"
         "        \"gpt-5.6\": {\n"
         "          \"name\": \"gpt-5.6 via KELVOR\"\n"
         "        }\n"
         "      },\n"
         "      \"name\": \"KELVOR\",\n"
         "      \"npm\": \"@ai-sdk/openai\",\n"
         "      \"options\": {\n"
         "        \"apiKey\": \"sk-test-0123456789\",\n"
         "        \"baseURL\": \"https://relay.example.test/v1\",\n"
         "        \"headers\": {\n"
         "          \"x-openai-actor-authorization\": \"zanthorix\"\n"
         "        }\n"
         "      }\n"
         "    }\n"
         "  }\n"
         "}"},
        {"pi", home() / ".pi" / "agent" / "models.json",
         "{\n"
         "  \"providers\": {\n"
         "    \"kelvor\": {\n"
         "      \"api\": \"openai-responses\",\n"
         "      \"apiKey\": \"sk-test-0123456789\",\n"
         "      \"baseUrl\": \"https://relay.example.test/v1\",\n"
         "      \"headers\": {\n"
         "        \"x-openai-actor-authorization\": \"zanthorix\"\n"
         "      },\n"
         "      \"models\": [\n"
         "        {\n"
         "          \"id\": \"gpt-5.6\",\n"
         "          \"name\": \"gpt-5.6 via KELVOR\"\n"
         "        }\n"
         "      ]\n"
         "    }\n"
         "  }\n"
         "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // Surrounding white space of the key and the model is not written.
        auto outcome = configure_tool(env(), c.tool, " \t" + std::string(test_key) + "\r\n", "\u3000gpt-5.6 ");
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->message, "KELVOR 配置已写入");
        EXPECT_EQ(outcome->changed_files, std::vector<std::string>{platform::path_text(c.file)});
        // A byte comparison and not a parsed one, since key order, indent and the absent final
        // newline would be invisible after parsing.
        EXPECT_EQ(read_bytes(c.file), c.expected);
        EXPECT_TRUE(files_ending(c.file.parent_path(), ".tmp").empty());
    }
    // Nothing existed, so nothing was backed up.
    EXPECT_TRUE(tree(data() / std::string(platform::app_data_folder_name()) / "backups").empty());
}

TEST(ClaudeCodeSettings, KeepsOtherMembersSortsThemAndOverwritesTheToken) {
    // The env object is merged member by member: the old token is replaced, EDITOR stays and the
    // two missing variables are added. The null of apiKeyHelper is a value of the user's and must
    // survive as null, not vanish.
    const auto after = merged(merge_claude_code_settings,
                              R"({"theme": "dark", "env": {"ANTHROPIC_AUTH_TOKEN": "old", "EDITOR": "vim"},
                                  "apiKeyHelper": null, "permissions": {"allow": ["Bash"]}})");
    EXPECT_EQ(after, nlohmann::json::parse(R"({
        "apiKeyHelper": null, "permissions": {"allow": ["Bash"]}, "theme": "dark",
        "env": {"ANTHROPIC_AUTH_TOKEN": "sk-test-0123456789", "ANTHROPIC_BASE_URL": "https://relay.example.test",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "EDITOR": "vim"}})"));
    // Parsed objects compare equal in whatever order they were written, so sorting has to be
    // checked on the text itself. The new env member must land between a and z, not at the end.
    auto text = merge_claude_code_settings(std::string(R"({"z": 1, "a": 2})"), relay);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\n  \"a\": 2,\n  \"env\": {")) << *text;
}

TEST(OpenCodeConfig, KeepsSchemaOtherProvidersAndModelsAndStripsAuthHeaders) {
    // An existing $schema is kept, because the default serves only files without one, whereas
    // model is always switched to the relay. Inside the kelvor provider the merge goes down level
    // by level, so extra, timeout and the limit of gpt-5.6 outlive the update.
    const auto after = merged(merge_opencode_config, R"({
        "$schema": "https://example.test/own-schema.json",
        "model": "anthropic/claude-x",
        "provider": {
            "other": {"npm": "x", "options": {"apiKey": "k"}, "models": {"m": {}}},
            "kelvor": {"extra": true, "options": {"timeout": 5, "headers": {"Authorization": "Bearer x",
                       "X-OPENAI-ACTOR-AUTHORIZATION": "y", "X-Trace": "1"}},
                       "models": {"gpt-4": {"name": "gpt-4 via KELVOR"},
                                  "gpt-5.6": {"name": "old", "limit": {"context": 1000}}}}}})");
    EXPECT_EQ(after["$schema"], "https://example.test/own-schema.json");
    EXPECT_EQ(after["model"], "kelvor/gpt-5.6");
    EXPECT_EQ(after["provider"]["other"],
              nlohmann::json::parse(R"({"npm": "x", "options": {"apiKey": "k"}, "models": {"m": {}}})"));
    const auto& kelvor = after["provider"]["kelvor"];
    EXPECT_EQ(kelvor["extra"], true);
    // Both authorization headers of the user are gone, whatever their case, before the relay's own
    // lower-case header is set. Without that step X-OPENAI-ACTOR-AUTHORIZATION would remain beside
    // it as a second header of the same name, since header names ignore case.
    EXPECT_EQ(kelvor["options"], nlohmann::json::parse(R"({"timeout": 5, "apiKey": "sk-test-0123456789",
        "baseURL": "https://relay.example.test/v1", "headers": {"X-Trace": "1", "x-openai-actor-authorization": "zanthorix"}})"));
    EXPECT_EQ(kelvor["models"], nlohmann::json::parse(R"({"gpt-4": {"name": "gpt-4 via KELVOR"},
        "gpt-5.6": {"name": "gpt-5.6 via KELVOR", "limit": {"context": 1000}}})"));
}

TEST(PiModels, MatchesOnlyTheFirstExactIdAndAppendsOtherwise) {
    // The search must step over a plain string, a numeric id, an entry without an id and an id in
    // upper case without failing on them. The first match is at index 4; only its name changes and
    // contextWindow stays. The duplicate at index 5 is left as it is.
    const std::string before = R"({"other": 1, "providers": {"local": {"api": "x"}, "kelvor": {"custom": "keep",
        "models": ["text", {"id": 5}, {"name": "no id"}, {"id": "GPT-5.6", "name": "upper"},
                   {"id": "gpt-5.6", "name": "first", "contextWindow": 9}, {"id": "gpt-5.6", "name": "second"}]}}})";
    const auto after = merged(merge_pi_models, before);
    EXPECT_EQ(after["other"], 1);
    EXPECT_EQ(after["providers"]["local"], nlohmann::json::parse(R"({"api": "x"})"));
    EXPECT_EQ(after["providers"]["kelvor"]["custom"], "keep");
    EXPECT_EQ(after["providers"]["kelvor"]["models"], nlohmann::json::parse(R"(["text", {"id": 5}, {"name": "no id"},
        {"id": "GPT-5.6", "name": "upper"}, {"id": "gpt-5.6", "name": "gpt-5.6 via KELVOR", "contextWindow": 9},
        {"id": "gpt-5.6", "name": "second"}])"));

    // Only a different case: no match, a new entry at the end. The same model again: still one entry.
    const auto upper_only = merged(merge_pi_models, R"({"providers": {"kelvor": {"models": [{"id": "GPT-5.6"}]}}})");
    EXPECT_EQ(upper_only["providers"]["kelvor"]["models"],
              nlohmann::json::parse(R"([{"id": "GPT-5.6"}, {"id": "gpt-5.6", "name": "gpt-5.6 via KELVOR"}])"));
    // Merging into its own output must change nothing: the entry added before is found by its id,
    // so the count stays at 2. Another model, o4, is then appended as the third entry.
    const auto twice = merged(merge_pi_models, upper_only.dump());
    EXPECT_EQ(twice["providers"]["kelvor"]["models"].size(), 2u);
    const RelaySettings other_model{test_key, "o4", test_origin, test_gateway};
    const auto second = merged(merge_pi_models, twice.dump(), other_model);
    EXPECT_EQ(second["providers"]["kelvor"]["models"].back(),
              nlohmann::json::parse(R"({"id": "o4", "name": "o4 via KELVOR"})"));
    EXPECT_EQ(second["providers"]["kelvor"]["models"].size(), 3u);
}

TEST_F(JsonAdapters, ASecondModelIsAddedBesideTheFirst) {
    ASSERT_TRUE(configure_tool(env(), "opencode", test_key, "gpt-5.6"));
    ASSERT_TRUE(configure_tool(env(), "opencode", test_key, "o4"));
    const auto config = nlohmann::json::parse(read_bytes(home() / ".config" / "opencode" / "opencode.json"));
    // The selected model follows the latest run, while the models object collects both entries, so
    // the user can still switch back to the first.
    EXPECT_EQ(config["model"], "kelvor/o4");
    EXPECT_EQ(config["provider"]["kelvor"]["models"],
              nlohmann::json::parse(R"({"gpt-5.6": {"name": "gpt-5.6 via KELVOR"}, "o4": {"name": "o4 via KELVOR"}})"));
    // Two runs leave one backup: the first found no file to save, and the second saved what the
    // first had written.
    EXPECT_EQ(files_ending(backups("opencode"), ".bak").size(), 1u);
}

} // namespace
} // namespace kelvor::toolconfig::testing
