// Lookup, probes and the working-directory rule on Windows itself (run under Wine here).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "tools/detection.hpp"
#include "tools/launch.hpp"

namespace kelvor::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Works on the real process environment, because system_tool_environment is built from it. Each
// test gets its own folder and may change PATH and PATHEXT freely, since TearDown puts both back.
class WindowsTools : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep runs side by side apart. Ids are reused, so leftovers
        // under the same name are cleared first.
        root = fs::temp_directory_path() /
               (std::string("kelvor-tools-") + info->name() + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Kept as optionals, so that a variable that was not set is removed again afterwards
        // instead of being set to an empty text.
        saved_path = platform::environment_variable("PATH");
        saved_pathext = platform::environment_variable("PATHEXT");
    }
    void TearDown() override {
        set_env("PATH", saved_path);
        set_env("PATHEXT", saved_pathext);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A null value deletes the variable. The name is widened character by character, which is
    // right only for ASCII names; the value is converted as path text.
    static void set_env(const std::string& name, const std::optional<std::string>& value) {
        SetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(),
                                value ? platform::path_from_text(*value).c_str() : nullptr);
    }
    static std::string text(const fs::path& path) { return platform::path_text(path); }
    static fs::path write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        // Binary mode keeps the "\r\n" of the scripts as written; text mode would turn each into
        // "\r\r\n".
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path root;
    std::optional<std::string> saved_path;
    std::optional<std::string> saved_pathext;
};

TEST_F(WindowsTools, LookupFollowsPathAndPathext) {
    const auto first = root / "first";
    const auto second = root / "semi;colon";
    write(first / "codex", "");
    write(second / "codex.CMD", "@echo off\r\n");
    write(second / "grok.exe", "");
    // The quotes keep the ";" inside the folder's name from splitting the entry in two.
    set_env("PATH", text(first) + ";\"" + text(second) + "\";");

    set_env("PATHEXT", std::nullopt);
    auto env = system_tool_environment();
    // Without PATHEXT a default list applies. The bare "codex" in the first folder has no
    // extension and is passed over. The result ends in ".cmd" although the file was created as
    // "codex.CMD", so the extension comes from the list and not from the disk.
    EXPECT_EQ(find_executable("codex", env), text(second) + "\\codex.cmd");
    EXPECT_EQ(find_executable("grok", env), text(second) + "\\grok.exe");

    // A trailing ";" adds the bare name, tried last within each folder.
    set_env("PATHEXT", ".BAT;");
    env = system_tool_environment();
    // The list is now ".BAT" and the bare name. There is no codex.bat in the first folder, so its
    // bare "codex" is taken before the second folder is looked at.
    EXPECT_EQ(find_executable("codex", env), text(first) + "\\codex");

    // A trailing ";" (an empty entry) or a relative entry never searches the current folder, so a
    // grok.cmd planted there is neither found nor run by the probe.
    write(root / "grok.cmd", "@echo off\r\necho planted\r\n");
    write(root / "rel" / "grok.cmd", "@echo off\r\necho planted\r\n");
    const auto cwd = fs::current_path();
    // The planted files lie where a search of the current folder would find them: root for the
    // empty entries and ".", root\rel for "rel".
    fs::current_path(root);
    set_env("PATHEXT", std::nullopt);
    for (const std::string& path : {text(first) + ";", ";" + text(first), std::string("."), std::string("rel")}) {
        set_env("PATH", path);
        EXPECT_EQ(find_executable("grok", system_tool_environment()), std::nullopt) << path;
    }
    // Must be undone before TearDown, as Windows does not remove a folder that is a process's
    // current one.
    fs::current_path(cwd);

    set_env("PATH", std::nullopt);
    env = system_tool_environment();
    EXPECT_EQ(find_executable("codex", env), std::nullopt);
}

TEST_F(WindowsTools, OnlyExistingRegularFilesCountAsPrograms) {
    write(root / "tool.exe", "");
    fs::create_directories(root / "dir.exe");
    EXPECT_TRUE(platform::is_executable_file(text(root / "tool.exe")));
    EXPECT_TRUE(platform::is_executable_file(text(root) + "/tool.exe"));
    EXPECT_FALSE(platform::is_executable_file(text(root / "dir.exe")));
    EXPECT_FALSE(platform::is_executable_file(text(root / "missing.exe")));
    // The pattern would match tool.exe if it were handed to a file search that expands wildcards;
    // here it is taken as a plain name.
    EXPECT_FALSE(platform::is_executable_file(text(root / "t*.exe")));
}

TEST_F(WindowsTools, ProbesBatchScriptsThroughCmdInAwkwardFolders) {
    // Space, "&", brackets, "^" and ";" all mean something to cmd.exe when they are not quoted, so
    // the script runs only if its path is quoted properly.
    const auto folder = root / "a b ' & (x) ^ ;";
    const auto script = write(folder / "codex.cmd", "@echo off\r\necho codex 1.2.3 %1\r\n");
    set_env("PATH", "\"" + text(folder) + "\"");
    set_env("PATHEXT", std::nullopt);
    const auto env = system_tool_environment();
    const auto found = find_executable("codex", env);
    ASSERT_EQ(found, text(script));
    // The script echoes %1, so the text also proves that the probe passed "--version" as its first
    // argument. The line break at the end is not part of the version.
    EXPECT_EQ(probe_version(*found, env), "codex 1.2.3 --version");

    // A "%" cannot be passed through cmd.exe safely: refused, so no version.
    const auto percent = write(root / "100%" / "codex.cmd", "@echo off\r\necho hacked\r\n");
    EXPECT_EQ(probe_version(text(percent), env), std::nullopt);
    // probe_version gives no reason, so the same request is run directly: the run must fail with
    // an error naming cmd.exe, rather than succeed with some output.
    const auto refused = platform::run_process(probe_request(text(percent), env));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cmd.exe"), std::string::npos);
}

TEST_F(WindowsTools, TimeLimitEndsAHangingScript) {
    // The loop never ends by itself and prints only once, so nothing but the limit can stop it.
    const auto script = write(root / "hang.cmd", "@echo off\r\necho started\r\n:loop\r\ngoto loop\r\n");
    const auto start = Clock::now();
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true},
                                              std::chrono::milliseconds(500));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->timed_out);
    // Far above the 500 ms limit, to leave room for a slow start; what matters is that the call
    // returns at all.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

TEST_F(WindowsTools, TimeLimitHoldsWhileSomethingStartedKeepsTheOutputOpen) {
    // The script prints its version and exits; what it started in the background inherited the output
    // pipe and holds it, and would write a marker if it were left running.
    const auto marker = root / "still-running";
    // Six pings about a second apart take some five seconds, so the background command is still
    // busy at the 3 s limit. The "&" lets it write the marker only after the last ping.
    const auto script =
        write(root / "codex.cmd",
              "@echo off\r\necho codex 9.9\r\nstart \"\" /b cmd /c \"ping -n 6 127.0.0.1 & echo late > \"" +
                  text(marker) + "\"\"\r\n");
    const auto start = Clock::now();
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true},
                                              std::chrono::milliseconds(3000));
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result) << result.error().message;
    // "codex 9.9" has 9 characters and the line break 2, hence 11. Only the start is compared,
    // because ping writes to the same pipe and its text may follow.
    EXPECT_EQ(result->out.substr(0, 11), "codex 9.9\r\n");
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    // With the limit, nothing of the run is left: the background command never gets to its marker.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WindowsTools, CapturesOutputAndExitStatus) {
    const auto script = write(root / "p.cmd", "@echo off\r\necho out\r\necho err 1>&2\r\nexit /b 4\r\n");
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->out, "out\r\n");
    // The blank before "1>&2" belongs to what echo prints, so the line ends with a space. "out"
    // has no redirection and so no space.
    EXPECT_EQ(result->err, "err \r\n");
    EXPECT_EQ(result->exit_code, 4);
    // A program that cannot be started is an error, not a result with an exit code.
    EXPECT_FALSE(platform::run_process({text(root / "missing.exe"), {}, std::nullopt, {}, true}));
}

TEST_F(WindowsTools, WorkingDirectoryForms) {
    const std::string dir = text(root);
    fs::create_directories(root / "work");
    // The drive letter and its colon. With a folder C:\t the first two bad forms are "C:work",
    // which depends on the current folder of that drive, and "\t", which depends on the current
    // drive; neither is absolute.
    const std::string drive = dir.substr(0, 2);
    for (const std::string& bad : {drive + "work", dir.substr(2), std::string("\\\\nohost\\noshare\\x"),
                                   std::string(""), dir + "\\missing", std::string("relative")}) {
        EXPECT_EQ(check_working_directory(bad).error().message, "请选择存在的绝对工作目录") << bad;
    }
    std::string forward = dir + "/work/";
    for (const std::string& good : {dir, dir + "\\work\\", forward, "\\\\?\\" + dir + "\\work"}) {
        // Slashes of either kind, a trailing one and the "\\?\" prefix are all accepted, and the
        // text comes back without being normalised.
        EXPECT_EQ(check_working_directory(good), good);
    }
}

} // namespace
} // namespace kelvor::tools
