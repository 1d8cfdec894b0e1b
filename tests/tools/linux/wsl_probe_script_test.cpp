// The probe script that runs inside a distribution, run here by a real POSIX shell over planted tools:
// what it prints must be what the report reader accepts.
#include <cstdlib>

#include "platform/process.hpp"
#include "tools/linux/tools_fixture.hpp"
#include "tools/wsl.hpp"
#include "tools/wsl_targets.hpp"

namespace kelvor::tools::testing {
namespace {

class WslProbeScript : public ToolsFixture {};

TEST_F(WslProbeScript, ReportOfARealShellIsReadBack) {
    script(bin / "codex", "printf '\\n  codex-cli 0.50.0\\r\\nmore\\n'");
    // A version on standard error only, with a tab in it.
    script(bin / "claude", "printf '2.1\\tbeta (Claude Code)\\n' >&2");
    // Present but printing nothing usable.
    script(bin / "opencode", "printf '   \\n'");
    const auto* saved = std::getenv("PATH");
    const std::string saved_path = saved != nullptr ? saved : "";
    // The tools' folder first; the system's after it for tr, grep and head.
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    const auto ran = platform::run_process({.program = "/bin/sh", .args = {"-c", std::string(wsl::probe_script)}},
                                           std::chrono::seconds(20));
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << ran->err;
    const auto report = wsl::parse_probe_report(ran->out);
    ASSERT_TRUE(report) << ran->out;
    EXPECT_EQ(report->home, root.string());
    ASSERT_EQ(report->tools.size(), 5u);
    EXPECT_EQ(report->tools[0].path, (bin / "codex").string());
    EXPECT_EQ(report->tools[0].version, "codex-cli 0.50.0");
    EXPECT_EQ(report->tools[1].version, "2.1beta (Claude Code)");
    EXPECT_FALSE(report->tools[2].present);
    EXPECT_TRUE(report->tools[3].present);
    EXPECT_EQ(report->tools[3].version, std::nullopt);
    EXPECT_FALSE(report->tools[4].present);
}

// Linux has no subsystem for Linux: no distributions, and a target names none of them.
TEST(WslOnLinux, NoDistributions) {
    const auto system = wsl::system_wsl();
    EXPECT_FALSE(system.wsl_exe);
    EXPECT_TRUE(wsl::list_targets(system, nullptr).empty());
    EXPECT_EQ(wsl::check_listed(wsl::list_distributions(system), "Ubuntu").error().message, "WSL 发行版不存在：Ubuntu");
}

} // namespace
} // namespace kelvor::tools::testing
