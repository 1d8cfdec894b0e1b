// Configuring a tool inside a distribution of the subsystem for Linux, against the stand-in wsl.exe
// and a folder standing in for the file share (run under Wine here).
#include <gtest/gtest.h>
#include <windows.h>

#include "../support.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/wsl_target.hpp"

namespace kelvor::toolconfig::testing {
namespace {

fs::path standin() {
    std::wstring buffer(MAX_PATH, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer).parent_path() / "kelvor_wsl_standin.exe";
}

class WslConfigure : public ::testing::Test {
protected:
    void SetUp() override {
        top = fs::temp_directory_path() / ("kelvor-wsl-configure-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(top);
        root = top / "share";
        write_bytes(root / "distros.txt", "Ubuntu default\nDebian\n");
        write_bytes(root / "Ubuntu" / "home" / "ann" / ".profile", "");
        write_bytes(root / "Ubuntu" / "usr" / "local" / "bin" / "codex", "codex-cli 0.50.0\n");
        write_bytes(root / "Debian" / "home" / "bob" / ".profile", "");
        SetEnvironmentVariableW(L"KELVOR_TEST_WSL_ROOT", root.wstring().c_str());
        system.wsl_exe = platform::path_text(standin());
        system.test_root = platform::path_text(root);
        windows_home = top / "windows-home";
        write_bytes(windows_home / ".codex" / "config.toml", "model = \"mine\"\n");
        base.profile_dir = [this] { return std::optional(windows_home); };
        base.data_dir = [this] { return std::optional(top / "data"); };
        base.relay_origin = test_origin;
        base.relay_api_base = test_gateway;
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KELVOR_TEST_WSL_ROOT", nullptr);
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    fs::path top;
    fs::path root;
    fs::path windows_home;
    tools::wsl::WslSystem system;
    ConfigEnvironment base;
};

TEST_F(WslConfigure, CodexInsideOneDistributionLeavesWindowsAndTheOtherAlone) {
    const auto windows_before = tree(windows_home);
    const auto debian_before = tree(root / "Debian");
    auto target = open_wsl_target(system, "Ubuntu");
    ASSERT_TRUE(target) << target.error().message;
    auto env = wsl_environment(base, *target);
    ASSERT_TRUE(env) << env.error().message;

    // Twice: the second write backs up the first under the target's label.
    for (const auto* model : {"gpt-4.1", "gpt-5"}) {
        const auto outcome = configure_tool(*env, "codex", test_key, model);
        ASSERT_TRUE(outcome) << outcome.error().message;
        ASSERT_EQ(outcome->changed_files.size(), 1u);
        EXPECT_EQ(shown_path(*target, outcome->changed_files[0]), "~/.codex/config.toml (WSL: Ubuntu)");
    }
    const auto file = root / "Ubuntu" / "home" / "ann" / ".codex" / "config.toml";
    const auto written = parse_toml(read_bytes(file));
    EXPECT_EQ(written["model"].value_or(std::string()), "gpt-5");
    EXPECT_NE(read_bytes(file).find(test_gateway), std::string::npos);
    EXPECT_NE(read_bytes(file).find(test_key), std::string::npos);
    // Nothing but the file is left beside it.
    EXPECT_EQ(tree(file.parent_path()).size(), 1u);

    EXPECT_EQ(tree(windows_home), windows_before);
    EXPECT_EQ(tree(root / "Debian"), debian_before);

    // The backup is kept on the Windows side, in the target's own folder, and listed with its label;
    // the Windows side's list does not hold it.
    EXPECT_TRUE(fs::is_directory(top / "data" / "KELVOR Toolbox" / "backups" / "codex@wsl-Ubuntu"));
    const auto backups = list_backups(*env, std::string("codex"));
    ASSERT_TRUE(backups) << backups.error().message;
    ASSERT_EQ(backups->size(), 1u);
    EXPECT_EQ((*backups)[0].label, "codex@wsl:Ubuntu");
    EXPECT_EQ(shown_path(*target, (*backups)[0].target), "~/.codex/config.toml (WSL: Ubuntu)");
    EXPECT_TRUE(list_backups(base, std::string("codex"))->empty());
    // Such a backup is not one this system's restore takes: its folder is no label of this system's
    // own. With the distribution's environment it goes back into the distribution's file.
    EXPECT_FALSE(restore_backup(base, (*backups)[0].path));
    EXPECT_EQ(tree(windows_home), windows_before);
    const auto restored = restore_backup(*env, (*backups)[0].path);
    ASSERT_TRUE(restored) << restored.error().message;
    ASSERT_EQ(restored->changed_files.size(), 1u);
    EXPECT_EQ(shown_path(*target, restored->changed_files[0]), "~/.codex/config.toml (WSL: Ubuntu)");
    EXPECT_EQ(parse_toml(read_bytes(file))["model"].value_or(std::string()), "gpt-4.1");
    EXPECT_EQ(tree(windows_home), windows_before);
    // Nor does a distribution's restore take a backup of this system's files.
    ASSERT_TRUE(configure_tool(base, "codex", test_key, "gpt-5"));
    const auto windows_backups = list_backups(base, std::string("codex"));
    ASSERT_TRUE(windows_backups && !windows_backups->empty());
    const auto refused = restore_backup(*env, windows_backups->front().path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "该路径不是本应用备份目录中的备份文件，未进行恢复");
    EXPECT_EQ(parse_toml(read_bytes(file))["model"].value_or(std::string()), "gpt-4.1");

    // The check-up reads the distribution's file.
    const std::vector<std::string_view> ids{"codex", "claude"};
    const auto setups = read_tool_setups(*env, ids, [](std::string_view) { return false; });
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].state, SetupState::configured);
    EXPECT_EQ(setups[0].api_key, test_key);
    EXPECT_EQ(setups[1].state, SetupState::not_installed);
}

TEST_F(WslConfigure, AHomeTheShareDoesNotReachIsRefused) {
    write_bytes(root / "Debian" / ".probe",
                "kelvor-wsl-probe 1\nhome\t/home/gone\ntool\tcodex\t0\t\t\ntool\tclaude\t0\t\t\n"
                "tool\tgrok\t0\t\t\ntool\topencode\t0\t\t\ntool\tpi\t0\t\t\nend\n");
    auto target = open_wsl_target(system, "Debian");
    ASSERT_TRUE(target) << target.error().message;
    const auto env = wsl_environment(base, *target);
    ASSERT_FALSE(env);
    EXPECT_TRUE(env.error().message.starts_with("无法访问 WSL 发行版的文件：")) << env.error().message;
}

} // namespace
} // namespace kelvor::toolconfig::testing
