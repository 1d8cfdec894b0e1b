/*
 * Checks the tool catalogue as plain data: the order and abilities of its rows, how their optional
 * fields agree with each other, the JSON made from them, and the JSON of a tool's status. The rows
 * are reached in two ways, as the whole list from catalogue() and one by one through find_tool(),
 * which gives a null pointer for an id it does not know. No tool is started; the only outside
 * input is a JSON fixture read from the source tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/catalogue.hpp"

namespace kelvor::tools {
namespace {

TEST(Catalogue, EightToolsInOrderWithTheirAbilities) {
    struct Expected {
        const char* id;
        bool supports_install;
        bool supports_config;
        bool desktop;
    };
    const Expected expected[] = {
        {"codex", true, true, false},
        {"claude", true, true, false},
        {"grok", true, true, false},
        {"opencode", true, true, false},
        {"pi", true, true, false},
        {"openclaw", true, false, false},
        {"chatgpt-desktop", true, true, true},
        {"claude-desktop", false, true, true},
    };
    const auto tools = catalogue();
    // This must stop the test: the loop runs to tools.size(), so a ninth row would read past the
    // end of the expected table.
    ASSERT_EQ(tools.size(), 8u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].id, expected[i].id);
        EXPECT_EQ(tools[i].installable(), expected[i].supports_install) << expected[i].id;
        EXPECT_EQ(tools[i].supports_config(), expected[i].supports_config) << expected[i].id;
        EXPECT_EQ(tools[i].is_desktop_app(), expected[i].desktop) << expected[i].id;
        // An npm package and the desktop flag exclude each other. chatgpt-desktop is installable
        // without a package, because its row carries a store id instead.
        EXPECT_EQ(tools[i].npm_package.has_value(), !expected[i].desktop) << expected[i].id;
    }
    EXPECT_EQ(find_tool("chatgpt-desktop")->store_id, "9PLM9XGG6VKS");
    EXPECT_EQ(find_tool("claude-desktop")->executable, "Claude");
}

// The interface's tests answer `get_tool_catalogue` from this file, so it must be exactly what the
// back end sends: a row changed here without the file (or the other way round) fails.
TEST(Catalogue, AnswersTheRowsTheInterfaceTestsUse) {
    const auto fixture =
        std::filesystem::path(KELVOR_SOURCE_DIR) / "ui" / "src" / "test-support" / "toolCatalogue.json";
    std::ifstream file(fixture, std::ios::binary);
    // A missing fixture ends the test here with its path, before empty text reaches the parser.
    ASSERT_TRUE(file) << fixture;
    std::ostringstream text;
    text << file.rdbuf();
    // Both sides are compared as parsed values, so the layout of the fixture's text does not
    // matter.
    EXPECT_EQ(catalogue_json(), Json::parse(text.str()));
}

TEST(Catalogue, RowsNameTheirTargetsModelsAndResumeArguments) {
    const auto* codex = find_tool("codex");
    const auto* chatgpt = find_tool("chatgpt-desktop");
    // Both targets are dereferenced below, so a missing one has to end the test.
    ASSERT_TRUE(codex->config_target && chatgpt->config_target);
    // The ChatGPT app reads the Codex settings: one file, one backup folder.
    EXPECT_EQ(chatgpt->config_target->backup_label, "codex");
    EXPECT_EQ(chatgpt->config_target->shown(), codex->config_target->shown());
    EXPECT_EQ(find_tool("opencode")->config_target->shown(), "~/.config/opencode/opencode.json");
    EXPECT_EQ(find_tool("claude-desktop")->config_target->shown(), "HKCU\\SOFTWARE\\Policies\\Claude");
    EXPECT_EQ(find_tool("claude-desktop")->config_target->backup_label, policy_backup_label);
    EXPECT_FALSE(find_tool("openclaw")->config_target);
    EXPECT_FALSE(find_tool("openclaw")->default_model);
    for (const auto& tool : catalogue()) {
        // Every configurable tool starts its configure with a model, also those whose adapter writes none.
        EXPECT_EQ(tool.default_model.has_value(), tool.supports_config()) << tool.id;
        // The desktop rows are the ones that do not run on Linux; a desktop tool offered there
        // would need this rule changed.
        EXPECT_EQ(tool.runs_on(platform::HostOs::linux), !tool.is_desktop_app()) << tool.id;
        EXPECT_TRUE(tool.runs_on(platform::HostOs::windows)) << tool.id;
    }
    EXPECT_EQ(std::vector<std::string_view>(codex->resume_args.begin(), codex->resume_args.end()),
              (std::vector<std::string_view>{"resume", "--last"}));
    EXPECT_EQ(find_tool("claude")->resume_args.size(), 1u);
    EXPECT_TRUE(find_tool("grok")->resume_args.empty());
}

// Ids are matched without folding case or trimming blanks, and the empty id matches no row.
TEST(Catalogue, FindToolIsExact) {
    EXPECT_NE(find_tool("codex"), nullptr);
    EXPECT_EQ(find_tool("Codex"), nullptr);
    EXPECT_EQ(find_tool(" codex"), nullptr);
    EXPECT_EQ(find_tool(""), nullptr);
}

TEST(ToolStatus, SerialisesWithSortedKeysAndNullsForMissingValues) {
    ToolStatus status = ToolStatus::not_installed(*find_tool("openclaw"));
    EXPECT_EQ(status.to_json().dump(), R"({"executablePath":null,"id":"openclaw","installed":false,"name":"OpenClaw",)"
                                       R"("supportsConfig":false,"supportsInstall":true,"version":null})");
    // The same object is filled in by hand, which turns the two nulls above into strings.
    status.installed = true;
    status.version = "1.2.3";
    status.executable_path = "/usr/bin/openclaw";
    EXPECT_EQ(status.to_json()["version"], "1.2.3");
    EXPECT_EQ(status.to_json()["executablePath"], "/usr/bin/openclaw");
}

} // namespace
} // namespace kelvor::tools
