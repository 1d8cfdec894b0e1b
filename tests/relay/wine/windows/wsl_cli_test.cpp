// `kelvor wsl` and `kelvor configure --wsl` on Windows, against the relay simulator and the stand-in
// wsl.exe with a folder standing in for the distributions' file share (run under Wine here).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/cli.hpp"
#include "platform/folders.hpp"
#include "relay/wine/cli_in_process.hpp"
#include "relay/wine/remote_sim.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::relay::testing {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(root, error)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[entry.path().string()] = entry.is_directory() ? "<dir>" : read(entry.path());
    }
    return files;
}

class WslCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        sim = RemoteSim::connect();
        if (!sim) {
            GTEST_SKIP() << "no relay simulator";
        }
        _putenv_s("KELVOR_DEV_RELAY_ORIGIN", sim->origin().c_str());
        std::wstring self(MAX_PATH, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        root = fs::temp_directory_path() / ("kelvor-wsl-cli-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root);
        write(root / "distros.txt", "Ubuntu default\nDebian stopped\n");
        write(root / "Ubuntu" / "home" / "ann" / ".profile", "");
        write(root / "Ubuntu" / "usr" / "local" / "bin" / "codex", "codex-cli 0.50.0\n");
        write(root / "Ubuntu" / "usr" / "local" / "bin" / "claude", "2.1.0 (Claude Code)\n");
        write(root / "Debian" / "home" / "bob" / ".profile", "");
        _putenv_s("KELVOR_TEST_WSL_EXE",
                  platform::path_text(fs::path(self).parent_path() / "kelvor_wsl_standin.exe").c_str());
        _putenv_s("KELVOR_TEST_WSL_ROOT", platform::path_text(root).c_str());
    }
    void TearDown() override {
        _putenv_s("KELVOR_TEST_WSL_EXE", "");
        _putenv_s("KELVOR_TEST_WSL_ROOT", "");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::unique_ptr<RemoteSim> sim;
    fs::path root;
};

TEST_F(WslCommandLine, ListsDistributionsAndConfiguresCodexInsideOne) {
    const auto listed = kelvor({"wsl", "--json"});
    ASSERT_EQ(listed.status, cli::exit_ok) << listed.err;
    const auto targets = nlohmann::json::parse(listed.out);
    ASSERT_EQ(targets.size(), 2u) << listed.out;
    EXPECT_EQ(targets[0]["distro"], "Ubuntu");
    EXPECT_EQ(targets[0]["isDefault"], true);
    EXPECT_EQ(targets[0]["home"], "/home/ann");
    EXPECT_EQ(targets[0]["tools"][0]["version"], "codex-cli 0.50.0");
    EXPECT_EQ(targets[0]["tools"][1]["installed"], true);
    EXPECT_EQ(targets[1]["distro"], "Debian");
    EXPECT_EQ(targets[1]["tools"][0]["installed"], false);
    const auto table = kelvor({"wsl"});
    EXPECT_NE(table.out.find("npm install -g @openai/codex"), std::string::npos) << table.out;

    ASSERT_EQ(kelvor({"login", "--token-stdin"}, sim->access_token() + "\n").status, cli::exit_ok);
    // A key of the OpenAI group that lists the model a configure without --model writes (the
    // catalogue's default for Codex), besides the group's own.
    const auto* codex = tools::find_tool("codex");
    ASSERT_TRUE(codex != nullptr && codex->default_model);
    const std::string default_model(*codex->default_model);
    const auto key = sim->call("POST", "/__sim/api-keys",
                               {{"group_id", 2}, {"models", {default_model, "gpt-5", "gpt-5-mini"}}})["key"]
                         .get<std::string>();
    const char* profile = std::getenv("USERPROFILE");
    ASSERT_NE(profile, nullptr);
    const fs::path windows_codex = fs::path(platform::path_from_text(profile)) / ".codex";
    const auto windows_before = tree(windows_codex);

    // A distribution that is not listed is refused before anything is written (the key is tested
    // first, as for every configure).
    const auto refused = kelvor({"configure", "codex", "--wsl", "Fedora", "--key-stdin"}, key + "\n");
    EXPECT_EQ(refused.status, cli::exit_failure);
    EXPECT_NE(refused.err.find("WSL 发行版不存在：Fedora"), std::string::npos) << refused.err;

    // A key that does not list the default model (the OpenAI group's own models) writes nothing.
    const auto group_key = sim->call("POST", "/__sim/api-keys", {{"group_id", 2}})["key"].get<std::string>();
    const auto unlisted = kelvor({"configure", "codex", "--wsl", "Ubuntu", "--key-stdin"}, group_key + "\n");
    EXPECT_EQ(unlisted.status, cli::exit_failure);
    EXPECT_NE(unlisted.err.find("可用模型：gpt-5、gpt-5-codex、gpt-5-mini"), std::string::npos) << unlisted.err;
    EXPECT_FALSE(fs::exists(root / "Ubuntu" / "home" / "ann" / ".codex"));

    // As a user types it: no model, so the catalogue's default is written.
    const auto configured = kelvor({"configure", "codex", "--wsl", "Ubuntu", "--key-stdin"}, key + "\n");
    ASSERT_EQ(configured.status, cli::exit_ok) << configured.err;
    EXPECT_NE(configured.out.find("~/.codex/config.toml (WSL: Ubuntu)"), std::string::npos) << configured.out;
    const auto file = read(root / "Ubuntu" / "home" / "ann" / ".codex" / "config.toml");
    EXPECT_NE(file.find(sim->origin() + "/v1"), std::string::npos) << file;
    EXPECT_NE(file.find(key), std::string::npos);
    EXPECT_NE(file.find("x-openai-actor-authorization"), std::string::npos) << file;
    EXPECT_NE(file.find("model = \"" + default_model + "\""), std::string::npos) << file;
    EXPECT_EQ(tree(windows_codex), windows_before);
    EXPECT_FALSE(fs::exists(root / "Debian" / "home" / "bob" / ".codex"));

    // The check-up inside the distribution finds what was written.
    const auto doctor = kelvor({"doctor", "--no-test", "--wsl", "Ubuntu", "--json"});
    const auto entries = nlohmann::json::parse(doctor.out);
    ASSERT_TRUE(entries.is_array()) << doctor.out << doctor.err;
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["toolId"], "codex");
    EXPECT_EQ(entries[0]["state"], "configured") << entries[0].dump();

    // Configured once more, the earlier file is kept as a backup labelled with the target.
    ASSERT_EQ(
        kelvor({"configure", "codex", "--wsl", "Ubuntu", "--model", "gpt-5-mini", "--key-stdin"}, key + "\n").status,
        cli::exit_ok);
    const auto backups = kelvor({"backups", "codex", "--wsl", "Ubuntu", "--json"});
    ASSERT_EQ(backups.status, cli::exit_ok) << backups.err;
    const auto list = nlohmann::json::parse(backups.out);
    ASSERT_FALSE(list.empty()) << backups.out;
    EXPECT_EQ(list[0]["label"], "codex@wsl:Ubuntu");
    EXPECT_EQ(list[0]["target"], "~/.codex/config.toml (WSL: Ubuntu)");

    // Restored, the backup goes back into the distribution's file; the Windows side stays as it was.
    const auto codex_file = root / "Ubuntu" / "home" / "ann" / ".codex" / "config.toml";
    ASSERT_NE(read(codex_file).find("gpt-5-mini"), std::string::npos);
    const auto backup_path = list[0]["path"].get<std::string>();
    const auto restored = kelvor({"backups", "restore", backup_path, "--yes"});
    ASSERT_EQ(restored.status, cli::exit_ok) << restored.err;
    EXPECT_NE(restored.out.find("~/.codex/config.toml (WSL: Ubuntu)"), std::string::npos) << restored.out;
    EXPECT_NE(read(codex_file).find("model = \"" + default_model + "\""), std::string::npos) << read(codex_file);
    EXPECT_EQ(tree(windows_codex), windows_before);
    // A backup whose distribution is no longer listed is refused before anything runs.
    const fs::path elsewhere = fs::path(platform::path_from_text(backup_path)).parent_path().parent_path() /
                               "codex@wsl-Fedora" / fs::path(platform::path_from_text(backup_path)).filename();
    write(elsewhere, read(platform::path_from_text(backup_path)));
    const auto gone = kelvor({"backups", "restore", platform::path_text(elsewhere), "--yes"});
    EXPECT_EQ(gone.status, cli::exit_failure);
    EXPECT_NE(gone.err.find("WSL 发行版不存在：Fedora"), std::string::npos) << gone.err;
    std::error_code ignored;
    fs::remove_all(elsewhere.parent_path(), ignored);

    ASSERT_EQ(kelvor({"logout"}).status, cli::exit_ok);
}

// The completion scripts ask for the names while the user types: they come from the quick list alone,
// with no session, and no distribution is started (no probe runs).
TEST_F(WslCommandLine, CompletesDistributionNamesFromTheQuickListOnly) {
    const auto names = kelvor({"__complete-wsl"});
    EXPECT_EQ(names.status, cli::exit_ok) << names.err;
    EXPECT_EQ(names.out, "Ubuntu\nDebian\n");
    EXPECT_EQ(names.err, "");
    EXPECT_EQ(read(root / "calls.log"), "--list\n--quiet\n\n");
    // A stray word after it is no question the scripts ask: it is refused like any unknown word.
    EXPECT_EQ(kelvor({"__complete-wsl", "Ubuntu"}).status, cli::exit_usage);

    // Without WSL there are no names, and no failure.
    _putenv_s("KELVOR_TEST_WSL_EXE", platform::path_text(root / "missing-wsl.exe").c_str());
    const auto none = kelvor({"__complete-wsl"});
    EXPECT_EQ(none.status, cli::exit_ok);
    EXPECT_EQ(none.out, "");
}

// What the overview asks: the list first, which starts no distribution, then each distribution's
// probe on its own, which answers that distribution's entry of the whole list.
TEST_F(WslCommandLine, ListsDistributionsAtOnceThenProbesEachOnItsOwn) {
    const auto listed = kelvor({"call", "list_wsl_distributions"});
    ASSERT_EQ(listed.status, cli::exit_ok) << listed.err;
    EXPECT_EQ(nlohmann::json::parse(listed.out),
              nlohmann::json::parse(R"([{"distro":"Ubuntu","isDefault":true},{"distro":"Debian","isDefault":false}])"));
    EXPECT_EQ(read(root / "calls.log").find("--exec"), std::string::npos) << read(root / "calls.log");

    const auto probed = kelvor({"call", "probe_wsl_target", R"({"target":"wsl:Ubuntu"})"});
    ASSERT_EQ(probed.status, cli::exit_ok) << probed.err;
    const auto whole = kelvor({"wsl", "--json"});
    ASSERT_EQ(whole.status, cli::exit_ok) << whole.err;
    EXPECT_EQ(nlohmann::json::parse(probed.out), nlohmann::json::parse(whole.out)[0]);

    for (const auto* target : {R"({"target":"wsl:Fedora"})", R"({"target":"windows"})", R"({})"}) {
        const auto refused = kelvor({"call", "probe_wsl_target", target});
        EXPECT_EQ(refused.status, cli::exit_failure) << target;
        EXPECT_TRUE(refused.err.find("WSL 发行版不存在：Fedora") != std::string::npos ||
                    refused.err.find("目标无效：windows") != std::string::npos)
            << target << ": " << refused.err;
    }
}

} // namespace
} // namespace kelvor::relay::testing
