#include "tools/installers.hpp"
#include "tools_fixture.hpp"

namespace kelvor::tools {
namespace {

using testing::ToolsFixture;
namespace fs = std::filesystem;

class Install : public ToolsFixture {
protected:
    // A fake npm that appends its arguments to a log, prints `output` and exits with `code`.
    void fake_npm(const std::string& output, int code, const std::string& extra = "") {
        script(bin / "npm", "echo \"$@\" >> '" + npm_log().string() + "'\n" + extra + "\n" + output + "\nexit " +
                                std::to_string(code));
    }
    fs::path npm_log() const { return root / "npm-log"; }
};

TEST_F(Install, RunsNpmGloballyAndReportsItsOutput) {
    fake_npm("echo; echo 'added 1 package in 2s'", 0);
    const auto installed = install_tool("openclaw", env);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(installed->to_json().dump(),
              R"({"message":"OpenClaw 安装完成","details":"added 1 package in 2s","changedFiles":[]})");
    EXPECT_EQ(read(npm_log()), "install --global openclaw\n");

    fake_npm("", 0);
    EXPECT_EQ(install_tool("codex", env)->details, std::nullopt);
}

TEST_F(Install, FailedNpmShowsTheLastTwentyLinesOfItsOwnErrors) {
    fake_npm("i=1; while [ $i -le 50 ]; do echo \"npm ERR! line $i\" >&2; i=$((i+1)); done", 243);
    const auto installed = install_tool("codex", env);
    ASSERT_FALSE(installed);
    std::string expected = "Codex 命令行 安装失败：";
    for (int i = 31; i <= 50; ++i) {
        expected += "npm ERR! line " + std::to_string(i) + (i < 50 ? "\n" : "");
    }
    EXPECT_EQ(installed.error().message, expected);
    EXPECT_EQ(read(npm_log()), "install --global @openai/codex\n");
}

TEST_F(Install, RefusalsStartNothing) {
    fake_npm("", 0);
    const std::vector<std::pair<std::string, std::string>> install_cases{
        {"Codex", "不支持的工具"},
        {"claude-desktop", "Claude 桌面版仅在 Windows 上提供，当前系统无法安装、卸载或启动"},
        {"chatgpt-desktop", "ChatGPT 桌面版仅在 Windows 上提供，当前系统无法安装、卸载或启动"},
    };
    for (const auto& [id, message] : install_cases) {
        EXPECT_EQ(install_tool(id, env).error().message, message) << id;
        EXPECT_EQ(uninstall_tool(id, env).error().message, message) << id;
    }
    EXPECT_EQ(read(npm_log()), "");

    env.path = (root / "empty").string();
    EXPECT_EQ(install_tool("codex", env).error().message, "当前版本需要 Node.js/npm。后续正式安装器将内置隔离运行时。");
    EXPECT_EQ(uninstall_tool("codex", env).error().message, "卸载需要 Node.js/npm");
}

TEST_F(Install, NpmIsTheOneTheLoginShellFinds) {
    // The app's own PATH is the desktop's minimal one with the system npm; the login shell's PATH leads
    // to a version manager's npm, which is the one the user installs with.
    fake_npm("", 0);
    env.system_dirs = {bin.string()};
    const auto nvm_log = root / "nvm-log";
    const auto nvm_bin = root / "nvm" / "bin";
    script(nvm_bin / "npm", "echo \"$@\" >> '" + nvm_log.string() + "'");
    env.fallback_dirs = [nvm_bin] { return std::vector<std::string>{nvm_bin.string()}; };
    env.login_shell_dirs = env.fallback_dirs;
    ASSERT_TRUE(install_tool("codex", env));
    ASSERT_TRUE(uninstall_tool("pi", env));
    EXPECT_EQ(read(nvm_log), "install --global @openai/codex\nuninstall --global @earendil-works/pi-coding-agent\n");
    EXPECT_EQ(read(npm_log()), "");

    // A login shell without npm leaves the usual lookup.
    env.login_shell_dirs = [this] { return std::vector<std::string>{(root / "empty").string()}; };
    ASSERT_TRUE(install_tool("grok", env));
    EXPECT_EQ(read(npm_log()), "install --global @xai-official/grok\n");

    // An npm the user put on the app's PATH outside the system folders is the one meant.
    env.login_shell_dirs = env.fallback_dirs;
    env.system_dirs = {"/usr/bin"};
    ASSERT_TRUE(install_tool("opencode", env));
    EXPECT_EQ(read(npm_log()), "install --global @xai-official/grok\ninstall --global opencode-ai\n");
}

TEST_F(Install, UninstallLooksTheToolUpAgain) {
    const auto codex = script(bin / "codex", "exit 0");
    // The fake npm removes the copy in its own folder, as npm does.
    fake_npm("echo 'removed 1 package'", 0, "rm -f '" + codex.string() + "'");
    auto removed = uninstall_tool("codex", env);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->message, "Codex 命令行 卸载完成，配置与备份已保留");
    EXPECT_EQ(removed->details, std::nullopt);
    EXPECT_EQ(read(npm_log()), "uninstall --global @openai/codex\n");

    // A second copy elsewhere on the search path survives the removal.
    script(bin / "codex", "exit 0");
    script(root / "other" / "codex", "exit 0");
    env.path = bin.string() + ":" + (root / "other").string();
    removed = uninstall_tool("codex", env);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->message,
              "Codex 命令行 的 npm 卸载已执行，但仍检测到本机安装；请检查其他安装来源，配置与备份已保留");

    fake_npm("echo 'npm ERR! EACCES: permission denied' >&2", 1);
    EXPECT_EQ(uninstall_tool("grok", env).error().message, "卸载失败：npm ERR! EACCES: permission denied");
}

} // namespace
} // namespace kelvor::tools
