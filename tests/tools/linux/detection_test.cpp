/*
 * Exercises tool lookup, version detection and the login-shell queries with real processes: small
 * scripts written below the fixture's root play the tools, npm and the shell. The fixture's env
 * carries the search path, fallback folders and time limit, and tests change the parts they need
 * before calling. Detection turns what the scripts print into a JSON array in catalogue order, on
 * which the parallel and the sequential detector must agree.
 */
#include "tools/catalogue.hpp"
#include "tools/detection.hpp"
#include "tools_fixture.hpp"

namespace kelvor::tools {
namespace {

using testing::ToolsFixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Detection : public ToolsFixture {};

TEST_F(Detection, FindsExecutableRegularFilesOnPathThenInTheFallbackFolders) {
    const auto other = root / "npm-global" / "bin";
    script(other / "codex", "exit 0");
    script(other / "grok", "exit 0");
    script(bin / "grok", "exit 0");
    // Neither a file without execute permission nor a folder may count as a program. The folder
    // named pi must not end the search either: the real pi is found later, in the fallback folder.
    std::ofstream(bin / "claude") << "not executable";
    fs::create_directories(bin / "pi");
    script(other / "pi", "exit 0");
    env.fallback_dirs = [other] { return std::vector<std::string>{other.string()}; };

    // Both places hold grok, and the one on PATH wins.
    EXPECT_EQ(find_executable("grok", env), (bin / "grok").string());
    EXPECT_EQ(find_executable("codex", env), (other / "codex").string());
    EXPECT_EQ(find_executable("pi", env), (other / "pi").string());
    EXPECT_EQ(find_executable("claude", env), std::nullopt);
    EXPECT_EQ(find_executable((other / "codex").string(), env), (other / "codex").string());
    EXPECT_EQ(find_executable("Codex", env), std::nullopt);
    // Empty and relative entries stand for the current folder, which is never searched.
    const auto cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is restored before the result is
    // checked; a failed check then cannot affect later tests.
    fs::current_path(root);
    script(root / "rel" / "opencode", "exit 0");
    script(root / "opencode", "exit 0");
    // The value starts with an empty entry, followed by . and rel. The two opencode scripts sit
    // exactly where those entries would lead, so searching any of them would give a hit.
    env.path = ":.:rel:" + bin.string();
    const auto found = find_executable("opencode", env);
    fs::current_path(cwd);
    EXPECT_EQ(found, std::nullopt);
    env.path.reset();
    // An unset fallback function is allowed and simply adds no folders.
    env.fallback_dirs = nullptr;
    EXPECT_EQ(find_executable("grok", env), std::nullopt);
}

TEST_F(Detection, StatusesOfFakeToolsInCatalogueOrderMatchTheSequentialResult) {
    const std::string long_version(300, '7');
    // Each script gives a different kind of answer: stdout, stderr, blank stdout that hides
    // stderr, an overlong line, a hang, and a version printed before a failing exit, which still
    // counts.
    script(bin / "codex", "echo 'codex-cli 0.41.0'");
    script(bin / "claude", "echo '2.0.1 (Claude Code)' >&2");
    script(bin / "grok", "printf '  \\n\\n'; echo 'grok 1' >&2");
    script(bin / "opencode", "echo '" + long_version + "'");
    script(bin / "pi", "sleep 30");
    script(bin / "openclaw", "echo 'openclaw 3.1'; exit 3");

    const auto start = Clock::now();
    const Json statuses = detect_tools(env);
    const auto parallel = Clock::now() - start;

    ASSERT_EQ(statuses.size(), 8u);
    std::vector<std::string> ids;
    for (const auto& status : statuses) {
        ids.push_back(status["id"]);
        std::vector<std::string> keys;
        for (const auto& [key, value] : status.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"executablePath", "id", "installed", "name", "supportsConfig",
                                                  "supportsInstall", "version"}));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"codex", "claude", "grok", "opencode", "pi", "openclaw", "chatgpt-desktop",
                                             "claude-desktop"}));
    const std::vector<Json> versions{"codex-cli 0.41.0",
                                     "2.0.1 (Claude Code)",
                                     nullptr,
                                     long_version.substr(0, 120),
                                     nullptr,
                                     "openclaw 3.1",
                                     nullptr,
                                     nullptr};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(statuses[i]["version"], versions[i]) << ids[i];
        // Being installed depends on finding the file, not on getting a version: grok and pi have
        // a null version yet count as installed. Index 6 and above are the two desktop apps, which
        // are not found here.
        EXPECT_EQ(statuses[i]["installed"], i < 6) << ids[i];
        EXPECT_EQ(statuses[i]["executablePath"], i < 6 ? Json((bin / ids[i]).string()) : Json(nullptr));
    }
    EXPECT_EQ(statuses[5]["supportsConfig"], false);
    EXPECT_EQ(statuses[6]["supportsInstall"], true);
    EXPECT_EQ(statuses[7]["supportsInstall"], false);
    // The hanging tool costs one time limit, not one per tool.
    EXPECT_LT(parallel, std::chrono::seconds(3));

    // The sequential run waits for the hanging tool as well, so it stays outside the timed
    // stretch.
    EXPECT_EQ(detect_tools_sequentially(env), statuses);
}

TEST_F(Detection, NothingInstalledStillGivesEightStatuses) {
    env.path.reset();
    const Json statuses = detect_tools(env);
    // A tool that is not found keeps its place in the array, with null for its version.
    ASSERT_EQ(statuses.size(), 8u);
    for (const auto& status : statuses) {
        EXPECT_EQ(status["installed"], false);
        EXPECT_TRUE(status["version"].is_null());
    }
}

TEST_F(Detection, TheShippedTimeLimitIsTenSecondsEverywhere) {
    // The timing check above can pass only with a fixture limit below three seconds, so the
    // shipped values are checked on their own.
    EXPECT_EQ(probe_time_limit, std::chrono::seconds(10));
    EXPECT_EQ(system_tool_environment().time_limit, std::chrono::seconds(10));
}

TEST_F(Detection, LoginShellAndNpmPrefixQueries) {
    const auto args_file = root / "shell-args";
    // Start-up files may print text of their own before env does, so the last PATH line is the one
    // that counts and /old is ignored. The empty entry between /b/bin and /c is dropped.
    const auto shell = script(root / "fake-shell",
                              "echo \"$@\" > '" + args_file.string() +
                                  "'\n"
                                  "echo 'Welcome!'; echo 'PATH=/old'; echo 'HOME=/x'; echo 'PATH=/a/bin:/b/bin::/c'");
    EXPECT_EQ(login_shell_path(shell.string(), std::chrono::seconds(5)),
              (std::vector<std::string>{"/a/bin", "/b/bin", "/c"}));
    EXPECT_EQ(read(args_file), "-i -l -c env\n");

    const auto slow = script(root / "slow-shell", "sleep 30");
    const auto start = Clock::now();
    // Running out of time gives an empty list, not an error, and the bound below shows that the
    // 30-second sleep is not waited for.
    EXPECT_TRUE(login_shell_path(slow.string(), std::chrono::milliseconds(200)).empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // The script succeeds only for "prefix --global", so any other query would give no folder. The
    // bin part is added to the prefix that npm prints.
    const auto npm = script(root / "node" / "bin" / "npm",
                            "[ \"$1 $2\" = 'prefix --global' ] && echo /home/u/.nvm/versions/node/v20");
    EXPECT_EQ(npm_global_bin(npm.string(), std::chrono::seconds(5)), "/home/u/.nvm/versions/node/v20/bin");
    // A failing exit code discards the output, even though /usr looks like a usable prefix.
    const auto broken = script(root / "broken" / "npm", "echo /usr; exit 1");
    EXPECT_EQ(npm_global_bin(broken.string(), std::chrono::seconds(5)), std::nullopt);
}

// The folders worked out ahead of need must not compete with the window for the processor: the shell,
// npm and whatever they start run under the idle scheduling policy (5 in /proc/<pid>/stat's 41st field),
// while a command that needs them now gets them at normal priority.
TEST_F(Detection, LoginFoldersWorkedOutAheadOfNeedRunAtTheLowestPriority) {
    // `cut` is a child of the script, so the policy is seen to carry over to what the shell starts.
    const std::string policy = "$(cut -d' ' -f41 /proc/self/stat)";
    // The substitution is evaluated when the script runs, so the policy number becomes part of the
    // reported folder: /policy0 for a normal run and /policy5 for an idle one.
    const auto shell = script(root / "policy-shell", "echo \"PATH=/policy" + policy + "\"");
    const auto npm = script(root / "policy-npm" / "npm", "echo \"/prefix" + policy + "\"");
    const struct {
        Urgency urgency;
        std::string suffix;
    } cases[] = {{Urgency::needed, "0"}, {Urgency::ahead_of_need, "5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(login_shell_path(shell.string(), std::chrono::seconds(5), c.urgency),
                  (std::vector<std::string>{"/policy" + c.suffix}))
            << c.suffix;
        EXPECT_EQ(npm_global_bin(npm.string(), std::chrono::seconds(5), c.urgency), "/prefix" + c.suffix + "/bin")
            << c.suffix;
    }
}

} // namespace
} // namespace kelvor::tools
