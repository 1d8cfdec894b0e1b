#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "support.hpp"
#include "toolconfig/checkup_findings.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Probes of a machine the test describes: the Codex version it reports and the variables set in the
// environment a launched tool gets.
FindingProbes probes(std::optional<std::string> codex_version, std::map<std::string, std::string> variables = {}) {
    FindingProbes made;
    made.codex_version = [codex_version] { return codex_version; };
    made.variable_places = [variables](std::string_view name) {
        return variables.contains(std::string(name)) ? std::vector<std::string>{variables.at(std::string(name))}
                                                     : std::vector<std::string>{};
    };
    return made;
}

class Findings : public TempHome {
protected:
    // The check-up's entry of one configured tool.
    ToolSetup setup_of(std::string_view tool_id) {
        const std::array ids{tool_id};
        auto setups = read_tool_setups(env(), ids, [](std::string_view) { return true; });
        EXPECT_EQ(setups.size(), 1u);
        EXPECT_EQ(setups.at(0).state, SetupState::configured);
        return setups.at(0);
    }
    void configure(std::string_view tool_id, std::string_view model = "gpt-5.6") {
        ASSERT_TRUE(configure_tool(env(), tool_id, test_key, model)) << tool_id;
    }
    fs::path codex_file() const { return home() / ".codex" / "config.toml"; }
    fs::path claude_file() const { return home() / ".claude" / "settings.json"; }
    fs::path pi_settings() const { return home() / ".pi" / "agent" / "settings.json"; }
};

TEST(VersionNumbers, ReadsTheNumbersOfAVersionText) {
    EXPECT_EQ(version_numbers("codex-cli 0.177.4"), (std::vector<int>{0, 177, 4}));
    EXPECT_EQ(version_numbers("0.134.0-alpha.2"), (std::vector<int>{0, 134, 0}));
    EXPECT_EQ(version_numbers("v2"), (std::vector<int>{2}));
    EXPECT_EQ(version_numbers("codex-cli"), std::nullopt);
}

// The legacy selector and tables count only for a Codex that refuses them, and the line points at the
// first of them.
TEST_F(Findings, CodexLegacyProfilesCountFromTheReleaseThatRefusesThem) {
    struct Case {
        std::string before, after;
        std::optional<std::string> version;
        std::optional<std::size_t> line;
    };
    const std::vector<Case> cases{
        {"profile = \"work\"\n", "", "codex-cli 0.177.4", 1},
        {"# mine\n", "\n[profiles.work]\nmodel = \"o3\"\n", "codex-cli 0.134.0", std::nullopt},
        {"", "\n[profiles.work]\nmodel = \"o3\"\n", "codex-cli 0.133.0", std::nullopt},
        {"profile = \"work\"\n", "", std::nullopt, std::nullopt},
        {"", "", "codex-cli 0.177.4", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(home() / ".codex");
        configure("codex");
        const std::string ours = read_bytes(codex_file());
        write_bytes(codex_file(), c.before + ours + c.after);
        const auto finding = find_setup_finding(env(), setup_of("codex"), probes(c.version));
        const bool expected = c.version && (c.before.starts_with("profile") || !c.after.empty()) &&
                              *version_numbers(*c.version) >= std::vector<int>{0, 134, 0};
        ASSERT_EQ(finding.has_value(), expected) << c.before << c.after << c.version.value_or("-");
        if (!finding) {
            continue;
        }
        EXPECT_EQ(finding->at("kind"), "codex_legacy_profile");
        EXPECT_EQ(finding->at("profile"), "work");
        EXPECT_EQ(finding->at("version"), *c.version == "codex-cli 0.177.4" ? "0.177.4" : "0.134.0");
        EXPECT_EQ(finding->at("path"), platform::path_text(codex_file()));
        // The table's header line: our own lines come before it.
        const std::size_t table_line = static_cast<std::size_t>(std::ranges::count(c.before + ours, '\n')) + 2;
        EXPECT_EQ(finding->at("line"), c.line ? Json(*c.line) : Json(table_line));
    }
}

TEST_F(Findings, CodexRepairMovesTheProfilesIntoTheirOwnFilesAndKeepsTheRest) {
    configure("codex");
    write_bytes(codex_file(), "profile = \"work\"\n# keep me\n" + read_bytes(codex_file()) +
                                  "\n[profiles.work]\nmodel = \"o3\" # fast\napproval_policy = \"never\"\n"
                                  "\n[profiles.work.sandbox_workspace_write]\nnetwork_access = true\n"
                                  "\n[profiles.\"two\"]\nmodel_reasoning_effort = \"low\"\n");
    const std::string before = read_bytes(codex_file());
    const auto repaired = repair_setup_finding(env(), "codex", probes("codex-cli 0.177.4"));
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->changed_files.size(), 3u);

    const auto work = parse_toml(read_bytes(home() / ".codex" / "work.config.toml"));
    EXPECT_EQ(toml_string(work, {"model"}), "o3");
    EXPECT_EQ(toml_string(work, {"approval_policy"}), "never");
    EXPECT_EQ(work["sandbox_workspace_write"]["network_access"].value<bool>(), true);
    EXPECT_EQ(toml_string(parse_toml(read_bytes(home() / ".codex" / "two.config.toml")), {"model_reasoning_effort"}),
              "low");

    const std::string after = read_bytes(codex_file());
    const auto config = parse_toml(after);
    EXPECT_FALSE(config.contains("profile"));
    EXPECT_FALSE(config.contains("profiles"));
    EXPECT_EQ(toml_string(config, {"model_provider"}), "kelvor");
    EXPECT_THAT(after, HasSubstr("# keep me"));
    // The old file is in the backup store, byte for byte.
    const auto saved = files_ending(backups("codex"), ".bak");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(read_bytes(backups("codex") / saved.front()), before);
    EXPECT_FALSE(find_setup_finding(env(), setup_of("codex"), probes("codex-cli 0.177.4")));
}

TEST_F(Findings, CodexRepairNeverOverwritesAProfileFileThatExists) {
    configure("codex");
    write_bytes(codex_file(), read_bytes(codex_file()) + "\n[profiles.work]\nmodel = \"o3\"\n");
    write_bytes(home() / ".codex" / "work.config.toml", "model = \"mine\"\n");
    const auto before = tree(m_root);
    const auto repaired = repair_setup_finding(env(), "codex", probes("codex-cli 0.177.4"));
    ASSERT_FALSE(repaired);
    EXPECT_THAT(repaired.error().message, HasSubstr("work.config.toml 已存在"));
    EXPECT_EQ(tree(m_root), before);
}

TEST_F(Findings, ClaudeForeignKeyIsNamedWhereverTheToolSeesIt) {
    configure("claude");
    EXPECT_FALSE(find_setup_finding(env(), setup_of("claude"), probes(std::nullopt)));

    const auto in_shell =
        find_setup_finding(env(), setup_of("claude"), probes(std::nullopt, {{"ANTHROPIC_API_KEY", "login_shell"}}));
    ASSERT_TRUE(in_shell);
    EXPECT_EQ(in_shell->at("places"), Json::array({"login_shell"}));

    auto settings = nlohmann::json::parse(read_bytes(claude_file()));
    settings["env"]["ANTHROPIC_API_KEY"] = "sk-ant-other";
    settings["env"]["OTHER"] = "kept";
    write_bytes(claude_file(), settings.dump(2));
    const auto both =
        find_setup_finding(env(), setup_of("claude"), probes(std::nullopt, {{"ANTHROPIC_API_KEY", "login_shell"}}));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->at("kind"), "claude_foreign_key");
    EXPECT_EQ(both->at("variable"), "ANTHROPIC_API_KEY");
    EXPECT_EQ(both->at("places"), Json::array({"settings", "login_shell"}));

    // The repair takes the key out of the settings and says what to remove from the shell.
    const auto repaired =
        repair_setup_finding(env(), "claude", probes(std::nullopt, {{"ANTHROPIC_API_KEY", "login_shell"}}));
    ASSERT_TRUE(repaired) << repaired.error().message;
    const auto after = nlohmann::json::parse(read_bytes(claude_file()));
    EXPECT_FALSE(after["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(after["env"]["OTHER"], "kept");
    EXPECT_EQ(after["env"]["ANTHROPIC_AUTH_TOKEN"], test_key);
    EXPECT_THAT(repaired->details.value_or(""), HasSubstr("登录 shell 的环境"));
    EXPECT_EQ(files_ending(backups("claude"), ".bak").size(), 1u);

    // Set in the environment alone, nothing is written: the message is what to do.
    const auto before = tree(m_root);
    const auto advice =
        repair_setup_finding(env(), "claude", probes(std::nullopt, {{"ANTHROPIC_API_KEY", "user_environment"}}));
    ASSERT_TRUE(advice);
    EXPECT_THAT(advice->message, HasSubstr("HKCU\\Environment"));
    EXPECT_TRUE(advice->changed_files.empty());
    EXPECT_EQ(tree(m_root), before);
}

TEST_F(Findings, PiWithoutOurDefaultAndAnotherProvidersKeyIsAFinding) {
    configure("pi", "first-model");
    configure("pi", "gpt-5.6");
    const auto other = probes(std::nullopt, {{"OPENAI_API_KEY", "login_shell"}});
    EXPECT_FALSE(find_setup_finding(env(), setup_of("pi"), probes(std::nullopt)));

    write_bytes(pi_settings(), R"({"defaultProvider": "anthropic", "theme": "dark"})");
    const auto finding = find_setup_finding(env(), setup_of("pi"), other);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->at("kind"), "pi_default_elsewhere");
    EXPECT_EQ(finding->at("variable"), "OPENAI_API_KEY");
    EXPECT_EQ(finding->at("model"), "gpt-5.6");
    EXPECT_EQ(finding->at("path"), platform::path_text(pi_settings()));

    const auto repaired = repair_setup_finding(env(), "pi", other);
    ASSERT_TRUE(repaired) << repaired.error().message;
    const auto after = nlohmann::json::parse(read_bytes(pi_settings()));
    EXPECT_EQ(after["defaultProvider"], "kelvor");
    EXPECT_EQ(after["defaultModel"], "gpt-5.6");
    EXPECT_EQ(after["theme"], "dark");
    EXPECT_FALSE(find_setup_finding(env(), setup_of("pi"), other));
    const auto again = repair_setup_finding(env(), "pi", other);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "未发现需要修复的问题");
}

TEST_F(Findings, ASettingsFileThatCannotBeReadIsLeftAlone) {
    configure("pi");
    write_bytes(pi_settings(), "{ not json");
    EXPECT_FALSE(find_setup_finding(env(), setup_of("pi"), probes(std::nullopt, {{"ANTHROPIC_API_KEY", "process"}})));
    const auto before = tree(m_root);
    EXPECT_FALSE(repair_setup_finding(env(), "pi", probes(std::nullopt, {{"ANTHROPIC_API_KEY", "process"}})));
    EXPECT_EQ(tree(m_root), before);
}

} // namespace
} // namespace kelvor::toolconfig::testing
