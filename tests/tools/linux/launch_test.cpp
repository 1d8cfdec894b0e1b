/*
 * Runs the tool launcher against throw-away shell scripts that play the terminal, the tools, npm
 * and the login shell, so the tests see what was really started. A request goes through
 * launch_tool to the fake terminal, which writes down its folder and arguments and then runs the
 * tool; a fake shell adds the last line. That chain may still be running when launch_tool returns,
 * so the tests poll the record files. Tests steer what can be found by changing env after SetUp
 * has filled it. The later ones call the terminal search and the folder checks directly.
 */
#include <cstdlib>

#include "tools/launch.hpp"
#include "tools/working_directory.hpp"
#include "tools_fixture.hpp"

namespace kelvor::tools {
namespace {

using testing::ToolsFixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Launch : public ToolsFixture {
protected:
    // The base SetUp has to run first: root, bin and env get their values there, and every path
    // below is built from root.
    void SetUp() override {
        ToolsFixture::SetUp();
        work = root / "work dir";
        fs::create_directories(work);
        // A terminal that records its folder and arguments, then runs what follows "-e" the way a real
        // one would, with a "shell" that only records that it was opened.
        record = root / "terminal-record";
        // The record is complete before the exec, because the braces close the redirection first.
        // "shift" drops only the "-e", so "$@" is then the exact argument vector to run, and ">"
        // starts a fresh record on each launch.
        terminal = script(root / "terms" / "myterm", "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
                                                         record.string() +
                                                         "'\n"
                                                         "shift; SHELL='" +
                                                         (root / "shell").string() + "' exec \"$@\"");
        // Appends, so that this line lands after what the tool wrote to the same file with ">".
        // Seeing it last proves both that the shell opened and that it opened after the tool had
        // ended.
        script(root / "shell", "echo shell-opened >> '" + (root / "tool-record").string() + "'");
        env.terminal = terminal.string();
    }

    // Polls for up to 250 × 20 ms = 5 s. It waits for an ending rather than for the file to exist,
    // since a file can be seen half written. When time runs out it returns whatever is there (""
    // for a missing file), so the caller's comparison fails and shows the text.
    std::string wait_for(const fs::path& file, const std::string& ending) {
        for (int i = 0; i < 250 && !read(file).ends_with(ending); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read(file);
    }

    fs::path work;
    fs::path record;
    fs::path terminal;
};

TEST_F(Launch, OpensTheTerminalInTheFolderRunningTheToolAsAnArgumentVector) {
    // A folder name that would do something if it were ever spliced into shell text.
    const auto tools = root / "it's $(touch pwned) & \"x\"";
    script(tools / "codex", "for a in \"$@\"; do echo \"<$a>\"; done > '" + (root / "tool-record").string() + "'");
    env.path = tools.string();

    // The last field asks to resume a session. For codex that adds "resume --last", for claude
    // "--continue"; with false nothing follows the tool's path.
    ASSERT_TRUE(launch_tool({"codex", work.string(), true}, env));
    EXPECT_EQ(wait_for(root / "tool-record", "shell-opened\n"), "<resume>\n<--last>\nshell-opened\n");
    // No second wait is needed: the terminal finished this record before it ran the tool. With sh
    // -c the word after the command text becomes $0, so "kelvor" fills that place and "$@" begins
    // at the tool's path. The tool's name therefore reaches the shell only as data, and the exec
    // that follows keeps a shell open once the tool ends.
    EXPECT_EQ(read(record), work.string() +
                                "\n[-e]\n[/bin/sh]\n[-c]\n[\"$@\"; exec \"${SHELL:-/bin/sh}\"]\n"
                                "[kelvor]\n[" +
                                (tools / "codex").string() + "]\n[resume]\n[--last]\n");
    // A substitution run by a shell would create the file in that shell's current folder, which is
    // the work folder for the launched chain.
    EXPECT_FALSE(fs::exists(work / "pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(Launch, TerminalsTakingOneCommandLineRunTheToolWithEveryArgumentWhole) {
    // Fake Tilix and LXTerminal that split their command line as the real ones do (POSIX quoting, no
    // expansion) and run it.
    const auto tools = root / "o'neil $(touch pwned)";
    script(tools / "claude", "for a in \"$@\"; do echo \"<$a>\"; done > '" + (root / "tool-record").string() + "'");
    // Two folders: the first leads to claude, the second to the fake terminals.
    env.path = tools.string() + ":" + bin.string();
    const std::string shell = "SHELL='" + (root / "shell").string() + "'; export SHELL\n";
    // The eval would carry out a $(...) that is not quoted and would trip over a bare quote, so
    // the tool's path only survives if the launcher quoted it. Tilix must get "-e" as its third
    // argument and the whole line as its fourth; otherwise the script exits and the tool record
    // never appears.
    script(bin / "tilix", shell + "[ \"$3\" = -e ] || exit 9; eval \"set -- $4\"; exec \"$@\"");
    // Here the line is part of the third argument: "--command='/x' --continue" becomes "'/x'
    // --continue" once the prefix is cut off.
    script(bin / "lxterminal", shell + "line=${3#--command=}; eval \"set -- $line\"; exec \"$@\"");
    for (const char* terminal : {"tilix", "lxterminal"}) {
        // Without this, the second round would find the first round's finished text and pass at
        // once.
        fs::remove(root / "tool-record");
        env.terminal = terminal;
        ASSERT_TRUE(launch_tool({"claude", work.string(), true}, env)) << terminal;
        EXPECT_EQ(wait_for(root / "tool-record", "shell-opened\n"), "<--continue>\nshell-opened\n") << terminal;
    }
    EXPECT_FALSE(fs::exists(work / "pwned"));
}

TEST_F(Launch, ChecksHappenInOrderAndStartNothingOnFailure) {
    script(bin / "grok", "exit 0");
    script(bin / "claude", "exit 0");
    const std::string missing = (root / "missing").string();
    // Several rows are wrong in more than one way, and the message shows which check came first.
    // "pi" is missing and has a relative folder, yet the missing tool is reported; grok with a
    // missing folder also asks for a resume it does not support, yet the folder is reported.
    // "Codex" shows that ids are matched with their case.
    const std::vector<std::pair<LaunchRequest, std::string>> cases{
        {{"Codex", work.string(), false}, "不支持的工具"},
        {{"pi", "relative", true}, "工具尚未安装"},
        {{"grok", std::nullopt, true}, "请选择存在的绝对工作目录"},
        {{"grok", missing, true}, "请选择存在的绝对工作目录"},
        {{"grok", work.string(), true}, "此工具尚未提供会话恢复适配器"},
        {{"claude-desktop", std::nullopt, true}, "Claude 桌面版仅在 Windows 上提供，当前系统无法安装、卸载或启动"},
    };
    for (const auto& [request, message] : cases) {
        const auto launched = launch_tool(request, env);
        ASSERT_FALSE(launched) << request.tool_id;
        EXPECT_EQ(launched.error().message, message) << request.tool_id;
    }
    // A terminal started by mistake would need a moment to write its record, so checking at once
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record));

    // The same setup now launches, so the missing record above was not due to a broken fake
    // terminal. The slash is accepted, and pwd prints the folder without it.
    ASSERT_TRUE(launch_tool({"claude", work.string() + "/", false}, env));
    EXPECT_TRUE(wait_for(record, "[" + (bin / "claude").string() + "]\n").starts_with(work.string() + "\n"));
}

TEST_F(Launch, TheLoginShellFoldersAreComputedInTheBackgroundAndNeverWaitedForWhenForbidden) {
    // A login shell that takes a while, and whose PATH alone leads to the tool and to npm.
    const auto nvm_bin = root / "nvm" / "bin";
    script(nvm_bin / "grok", "exit 0");
    script(nvm_bin / "npm", "[ \"$1\" = prefix ] && echo '" + (root / "npm-prefix").string() + "'");
    const auto shell = script(root / "login-shell", "sleep 1.5; echo 'PATH=" + nvm_bin.string() + "'");
    // Copied before the limit is raised, so base keeps the fixture's 300 ms, too short for a shell
    // that sleeps 1.5 s. The lambda copies env afterwards and has 10 s; its own "base" hides this
    // one.
    const ToolEnvironment base = env;
    env.time_limit = std::chrono::seconds(10);
    const auto start = Clock::now();
    const auto folders = std::make_shared<const BackgroundLoginFolders>(
        [base = env, shell] { return compute_login_folders(base, shell.string()); });
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // The main thread does not wait: the tool is not found yet, and the answer comes at once.
    const auto early = launch_tool({"grok", work.string(), false}, with_login_folders(base, folders, Waiting::never));
    // Still measured from the very start, well inside the shell's 1.5 s sleep, so the folders
    // cannot have been ready yet.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, "工具尚未安装");

    // A worker may wait, and then finds both through the login shell's PATH.
    const auto waited = with_login_folders(base, folders, Waiting::allowed);
    EXPECT_EQ(find_executable("grok", waited), (nvm_bin / "grok").string());
    EXPECT_EQ(find_npm(waited), (nvm_bin / "npm").string());
    // The folder npm reports comes before those of the login shell's PATH. It is listed although
    // nothing has created it.
    EXPECT_EQ(waited.fallback_dirs(),
              (std::vector<std::string>{(root / "npm-prefix" / "bin").string(), nvm_bin.string()}));
    // Once computed, the main thread gets them too.
    ASSERT_TRUE(launch_tool({"grok", work.string(), false}, with_login_folders(base, folders, Waiting::never)));
    EXPECT_TRUE(wait_for(record, "[" + (nvm_bin / "grok").string() + "]\n").starts_with(work.string()));
}

TEST_F(Launch, WithoutAnyTerminalTheMessageSaysWhatToDo) {
    // The tool is installed and the folder exists, so only the search for a terminal can fail.
    script(bin / "grok", "exit 0");
    env.terminal.reset();
    const auto launched = launch_tool({"grok", work.string(), false}, env);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, "未找到终端程序，请安装终端模拟器或设置 TERMINAL 环境变量");
}

TEST_F(Launch, TerminalChoiceFollowsTerminalThenTheKnownList) {
    env.terminal.reset();
    script(bin / "xterm", "exit 0");
    script(bin / "kitty", "exit 0");
    // Both are installed, so the order of the known list decides: kitty comes before xterm.
    EXPECT_EQ(find_terminal(env), (bin / "kitty").string());
    // The Debian alternative leads to a known terminal, which is then used with its own options.
    fs::create_symlink(bin / "xterm", bin / "x-terminal-emulator");
    // The link wins over kitty, which is still there, and the answer is the link's target rather
    // than the link itself.
    EXPECT_EQ(find_terminal(env), (bin / "xterm").string());
    env.terminal = "xterm";
    EXPECT_EQ(find_terminal(env), (bin / "xterm").string());
}

TEST_F(Launch, WorkingDirectoryCheck) {
    std::ofstream(root / "file") << "x";
    fs::create_directory_symlink(work, root / "link");
    for (const std::string& bad : std::vector<std::string>{"", "work dir", "./work dir", (root / "missing").string(),
                                                           (root / "file").string()}) {
        EXPECT_EQ(check_working_directory(bad).error().message, "请选择存在的绝对工作目录") << bad;
    }
    // Accepted forms come back exactly as given.
    for (const std::string& good : std::vector<std::string>{work.string(), work.string() + "/",
                                                            (root / "link").string(), root.string() + "//work dir"}) {
        // A link to a folder counts as a folder, and neither the link nor the "//" is resolved.
        EXPECT_EQ(check_working_directory(good), good);
    }
}

TEST_F(Launch, FolderSelectionChecksWhatWasChosen) {
    using Choice = Result<std::optional<std::string>>;
    // No choice is a success without a folder, not an error.
    EXPECT_EQ(*select_tool_directory([] { return Choice(std::nullopt); }), std::nullopt);
    EXPECT_EQ(*select_tool_directory([this] { return Choice(work.string()); }), work.string());
    EXPECT_EQ(select_tool_directory([] { return Choice("relative/dir"); }).error().message, "请选择存在的绝对工作目录");
    // An existing folder whose name is not UTF-8 (as the desktop's chooser hands it over, raw bytes).
    const auto latin1 = root / "caf\xe9";
    fs::create_directory(latin1);
    // The folder exists and its path is absolute, so only the encoding can be refused: a lone 0xE9
    // at the end of a name starts a UTF-8 sequence that is never completed.
    EXPECT_EQ(select_tool_directory([&latin1] { return Choice(latin1.string()); }).error().message, "目录编码无效");
    EXPECT_EQ(select_tool_directory([]() -> Choice { return fail("目录选择器需要桌面应用"); }).error().message,
              "目录选择器需要桌面应用");
}

TEST_F(Launch, DefaultDirectoryIsTheProfileFolder) {
    const char* old = std::getenv("HOME");
    // A copy is needed because setenv may invalidate the pointer from getenv; afterwards "old" is
    // only tested for null.
    const std::string saved = old ? old : "";
    ::setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(default_tool_directory(), root.string());
    if (old) {
        ::setenv("HOME", saved.c_str(), 1);
    }
}

} // namespace
} // namespace kelvor::tools
