/*
 * Pins the tool catalogue as an ordered table of eight entries, the exact-match lookup by id, and
 * the JSON that a tool's status turns into. The first test walks the catalogue by index against a
 * local table, so order matters as much as content. Lookup results are dereferenced only for ids
 * that this table lists, because an unknown id gives a null pointer.
 */
#include <gtest/gtest.h>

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
    // The size check has to be fatal: the loop indexes expected by the catalogue's length, so a
    // ninth tool would read past the eight rows.
    ASSERT_EQ(tools.size(), 8u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].id, expected[i].id);
        EXPECT_EQ(tools[i].installable(), expected[i].supports_install) << expected[i].id;
        EXPECT_EQ(tools[i].supports_config, expected[i].supports_config) << expected[i].id;
        EXPECT_EQ(tools[i].is_desktop_app(), expected[i].desktop) << expected[i].id;
        // An npm package is present exactly when the tool is no desktop app, so chatgpt-desktop is
        // installable without having one.
        EXPECT_EQ(tools[i].npm_package.has_value(), !expected[i].desktop) << expected[i].id;
    }
    EXPECT_EQ(find_tool("chatgpt-desktop")->store_id, "9PLM9XGG6VKS");
    EXPECT_EQ(find_tool("claude-desktop")->executable, "Claude");
}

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
    status.installed = true;
    status.version = "1.2.3";
    status.executable_path = "/usr/bin/openclaw";
    EXPECT_EQ(status.to_json()["version"], "1.2.3");
    EXPECT_EQ(status.to_json()["executablePath"], "/usr/bin/openclaw");
}

} // namespace
} // namespace kelvor::tools
