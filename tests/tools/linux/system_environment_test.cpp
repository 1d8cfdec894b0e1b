// The environment of this process as the commands get it: the login shell and npm are asked only
// when a search needs the folders they give, so a command refused for its arguments starts neither.
#include <cstdlib>
#include <thread>

#include "tools/installers.hpp"
#include "tools/launch.hpp"
#include "tools_fixture.hpp"

namespace kelvor::tools {
namespace {

using testing::ToolsFixture;
namespace fs = std::filesystem;

class SystemEnvironment : public ToolsFixture {
protected:
    void SetUp() override {
        ToolsFixture::SetUp();
        for (const char* name : {"PATH", "SHELL"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ToolsFixture::TearDown();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SystemEnvironment, RefusedCommandsAskNeitherTheLoginShellNorNpm) {
    const fs::path calls = root / "calls";
    script(bin / "npm", "echo \"npm $*\" >> '" + calls.string() + "'; echo '" + (root / "prefix").string() + "'");
    const auto shell = script(root / "login-shell", "echo shell >> '" + calls.string() + "'; echo PATH=/nowhere");
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("SHELL", shell.c_str(), 1);

    EXPECT_EQ(launch_tool({"nope", std::nullopt, false}, system_tool_environment(Waiting::never)).error().message,
              "不支持的工具");
    EXPECT_EQ(install_tool("Codex", system_tool_environment()).error().message, "不支持的工具");
    EXPECT_EQ(uninstall_tool("nope", system_tool_environment()).error().message, "不支持的工具");
    EXPECT_EQ(install_tool("claude-desktop", system_tool_environment()).error().message,
              "Claude 桌面版仅在 Windows 上提供，当前系统无法安装、卸载或启动");
    // Children started in the background have had time to write.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(calls)) << read(calls);

    // The first search beyond PATH asks both, once, and finds npm's global folder.
    const auto env = system_tool_environment(Waiting::allowed);
    EXPECT_EQ(find_executable("grok", env), std::nullopt);
    EXPECT_EQ(read(calls), "shell\nnpm prefix --global\n");
    EXPECT_EQ(env.fallback_dirs(), (std::vector<std::string>{(root / "prefix/bin").string(), "/nowhere"}));
}

} // namespace
} // namespace kelvor::tools
