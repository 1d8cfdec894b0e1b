// The distributions of the subsystem for Linux as targets, against the stand-in wsl.exe that answers
// from a folder tree (run under Wine here, which has no subsystem for Linux).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/handlers.hpp"
#include "platform/folders.hpp"
#include "tools/wsl_launch.hpp"
#include "tools/wsl_targets.hpp"

namespace kelvor::tools::wsl {
namespace {

namespace fs = std::filesystem;

fs::path standin() {
    std::wstring buffer(MAX_PATH, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer).parent_path() / "kelvor_wsl_standin.exe";
}

class WslTargets : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               (std::string("kelvor-wsl-") + info->name() + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root);
        SetEnvironmentVariableW(L"KELVOR_TEST_WSL_ROOT", root.wstring().c_str());
        system.wsl_exe = platform::path_text(standin());
        system.test_root = platform::path_text(root);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KELVOR_TEST_WSL_ROOT", nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Takes a path below root and makes the folders on the way. Several tests write empty files,
    // where only the name matters.
    void write(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }
    // Ubuntu (the default) with Codex and Claude Code; Debian, stopped, with nothing.
    void two_distributions() {
        // The text after a name is its state: Debian is listed first, yet Ubuntu is the default.
        // The content of each tool file is what comes back as that tool's version, and the folder
        // below home gives the user's home, so the empty .profile is there to create it.
        write("distros.txt", "Debian stopped\nUbuntu default\n");
        write("Ubuntu/home/ann/.profile", "");
        write("Ubuntu/usr/local/bin/codex", "codex-cli 0.50.0\n");
        write("Ubuntu/usr/local/bin/claude", "2.1.0 (Claude Code)\n");
        write("Debian/home/bob/.profile", "");
    }
    // The log has one argument per line, so a search for "-d\n" finds a whole argument. With no
    // log yet the text is empty.
    std::string calls() {
        std::ifstream in(root / "calls.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root;
    WslSystem system;
};

TEST_F(WslTargets, NoSubsystemOrNoDistributionIsAnEmptyList) {
    // A WslSystem without wsl_exe is a machine without the subsystem, and nothing can be run for
    // it.
    EXPECT_TRUE(list_targets(WslSystem{}, nullptr).empty());
    // The stand-in without distributions answers as wsl.exe does: a message and a failing status.
    EXPECT_TRUE(list_distributions(system).empty());
    EXPECT_TRUE(list_targets(system, nullptr).empty());
}

TEST_F(WslTargets, TwoDistributionsWithTheirTools) {
    two_distributions();
    // The second round adds the bom file and expects the very same list, so the answer may not
    // depend on it.
    for (const bool bom : {false, true}) {
        if (bom) {
            write("bom", "");
        }
        const auto list = list_targets(system, nullptr);
        ASSERT_EQ(list.size(), 2u) << list.dump();
        // The order is that of the listing; the default distribution is marked but not moved to
        // the front.
        EXPECT_EQ(list[0]["distro"], "Debian");
        EXPECT_EQ(list[0]["isDefault"], false);
        EXPECT_EQ(list[0]["home"], "/home/bob");
        EXPECT_EQ(list[1]["distro"], "Ubuntu");
        EXPECT_EQ(list[1]["isDefault"], true);
        EXPECT_EQ(list[1]["error"], nullptr);
        const auto& tools = list[1]["tools"];
        ASSERT_EQ(tools.size(), 5u);
        // Compared as a whole text, so an added, missing or renamed field shows up too. The keys
        // come out in alphabetical order.
        EXPECT_EQ(tools[0].dump(), R"({"executablePath":"/usr/local/bin/codex","id":"codex","installed":true,)"
                                   R"("name":"Codex 命令行","supportsConfig":true,"supportsInstall":false,)"
                                   R"("version":"codex-cli 0.50.0"})");
        EXPECT_EQ(tools[1]["version"], "2.1.0 (Claude Code)");
        EXPECT_EQ(tools[2]["installed"], false);
        // A tool that was not found still has its entry, with null for the path, so the list has
        // five tools in any case.
        EXPECT_EQ(tools[2]["executablePath"], nullptr);
        for (const auto& tool : list[0]["tools"]) {
            EXPECT_EQ(tool["installed"], false);
        }
    }
}

TEST_F(WslTargets, AnUnreadableProbeIsThatDistributionsErrorOnly) {
    two_distributions();
    // A report with a proper first line, a home and an end, but without any tool.
    write("Debian/.probe", "kelvor-wsl-probe 1\nhome\t/home/bob\nend\n");
    const auto list = list_targets(system, nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["error"], "WSL 探测结果无法解析");
    // The planted report does name a home, but a report that cannot be read is dropped whole.
    EXPECT_EQ(list[0]["home"], nullptr);
    EXPECT_EQ(list[1]["tools"][0]["installed"], true);
}

TEST_F(WslTargets, ANameNotListedIsRefusedBeforeAnythingRuns) {
    two_distributions();
    // An unknown name, a known one in the wrong case, and one that wsl.exe would take for an
    // option.
    for (const auto* name : {"Fedora", "ubuntu", "-d"}) {
        const auto home = home_of(system, name);
        ASSERT_FALSE(home) << name;
        EXPECT_TRUE(home.error().message.starts_with("WSL 发行版不存在：")) << home.error().message;
    }
    // A command meant for one distribution names it after "-d", so without that argument in the
    // log nothing was run inside any. Listing the distributions is still allowed.
    EXPECT_EQ(calls().find("-d\n"), std::string::npos) << calls();
    EXPECT_EQ(*home_of(system, "Ubuntu"), "/home/ann");
}

TEST_F(WslTargets, ASlowProbeEndsWithinItsLimit) {
    two_distributions();
    write("Debian/.slow", "");
    const auto started = std::chrono::steady_clock::now();
    const auto list = list_targets(system, nullptr, std::chrono::seconds(3));
    const auto took = std::chrono::steady_clock::now() - started;
    // Far above the three seconds given to the probe; it only has to show that the slow
    // distribution does not hold up the list for good.
    EXPECT_LT(took, std::chrono::seconds(20));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["error"], "WSL 发行版 Debian 探测超时");
    // The other distribution's probe ran beside it and is whole.
    EXPECT_EQ(list[1]["home"], "/home/ann");
}

TEST_F(WslTargets, TheLastProbeIsRememberedForWhatMustNotWaitForADistribution) {
    two_distributions();
    // Each test has its own root, so nothing of another test's probes is found for this one.
    EXPECT_FALSE(last_probe(system, "Ubuntu"));
    // This answer is what last_probe gives back further down.
    ASSERT_TRUE(probe_distribution(system, "Ubuntu"));
    // A distribution that would now take its whole limit to start is not asked again: the last
    // probe's home answers at once, and wsl.exe is not run for it.
    write("Ubuntu/.slow", "");
    // Taken after the probe, so the comparison below covers the call to last_probe and nothing
    // else.
    const auto before = calls();
    const auto remembered = last_probe(system, "Ubuntu");
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->home, "/home/ann");
    EXPECT_EQ(calls(), before);
    // Only a probe that answered is remembered.
    write("Debian/.slow", "");
    EXPECT_FALSE(probe_distribution(system, "Debian", std::chrono::seconds(1)));
    EXPECT_FALSE(last_probe(system, "Debian"));
    // Same wsl.exe and same distribution name but another root: what is remembered belongs to the
    // root too.
    WslSystem other = system;
    other.test_root = platform::path_text(root / "elsewhere");
    EXPECT_FALSE(last_probe(other, "Ubuntu"));
}

TEST_F(WslTargets, PathsOnTheTestRoot) {
    const auto windows = windows_path(system, "Ubuntu", "/home/ann/.codex/config.toml");
    ASSERT_TRUE(windows);
    // Compared as paths, not as texts, so the kind of separator does not matter.
    EXPECT_EQ(fs::path(platform::path_from_text(*windows)),
              root / "Ubuntu" / "home" / "ann" / ".codex" / "config.toml");
    const auto back = linux_path(system, platform::path_text(root / "Ubuntu" / "home" / "ann" / "work"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->distro, "Ubuntu");
    EXPECT_EQ(back->linux_path, "/home/ann/work");
    // The usual share name is understood as well, even while a test root is set.
    EXPECT_TRUE(linux_path(system, "\\\\wsl.localhost\\Ubuntu\\srv"));
    EXPECT_FALSE(linux_path(system, "C:\\Windows"));
}

// The launch reaches Windows Terminal (the stand-in copied as wt.exe) with the tab's folder on the
// share and the run inside the distribution, the folder given to wsl.exe with --cd only.
TEST_F(WslTargets, LaunchOpensATerminalTabInsideTheDistribution) {
    two_distributions();
    // Windows Terminal splits its command line at ";", so a folder with one in its name shows
    // whether it is escaped.
    fs::create_directories(root / "Ubuntu" / "home" / "ann" / "my;work");
    const auto terminal = root / "terminal";
    fs::create_directories(terminal);
    fs::copy_file(standin(), terminal / "wt.exe");
    ToolEnvironment env;
    env.os = platform::HostOs::windows;
    env.path = platform::path_text(terminal);
    const auto folder = platform::path_text(root / "Ubuntu" / "home" / "ann" / "my;work");

    // Refusals first, each before anything starts.
    EXPECT_EQ(launch_in_wsl(system, "Fedora", {"codex", folder, false}, env).error().message,
              "WSL 发行版不存在：Fedora");
    // grok is a known tool but was not planted in Ubuntu, so the refusal rests on the probe's
    // answer.
    EXPECT_EQ(launch_in_wsl(system, "Ubuntu", {"grok", folder, false}, env).error().message, "工具尚未安装");
    EXPECT_EQ(launch_in_wsl(system, "Ubuntu", {"claude-desktop", folder, false}, env).error().message,
              "该工具无法在 WSL 中启动");
    EXPECT_EQ(launch_in_wsl(system, "Ubuntu", {"codex", "C:\\Windows", false}, env).error().message,
              "请选择存在的绝对工作目录");
    EXPECT_EQ(launch_in_wsl(system, "Ubuntu", {"codex", "/home/ann/missing", false}, env).error().message,
              "请选择存在的绝对工作目录");
    // The log is shared by all calls of the test, so this also makes sure that a "new-tab" found
    // later comes from the launch below.
    ASSERT_EQ(calls().find("new-tab"), std::string::npos);

    const auto launched = launch_in_wsl(system, "Ubuntu", {"codex", folder, true}, env);
    ASSERT_TRUE(launched) << launched.error().message;
    std::string log;
    // The launch does not wait for the terminal, so its entry in the log may come later; this
    // gives it up to ten seconds.
    for (int i = 0; i < 100 && log.find("new-tab") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = calls();
    }
    // Skips the listing and probe calls that were logged before the terminal was started.
    const auto start = log.find("-w\n0\nnew-tab\n");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string escaped_folder = folder.substr(0, folder.find(';')) + "\\;work";
    // After "-lc" and the shell line, "kelvor" becomes $0 and the rest becomes "$@". The shell
    // runs the tool with its arguments and then turns into a login shell, so the tab stays open
    // when the tool ends. The ";" of that line is escaped for the terminal just like the one in
    // the folder.
    const std::string expected =
        "-w\n0\nnew-tab\n--title\ncodex\n-d\n" + escaped_folder + "\n" + *system.wsl_exe +
        "\n-d\nUbuntu\n--cd\n/home/ann/my\\;work\n--exec\nsh\n-lc\n" +
        "\"$@\"\\; exec \"${SHELL:-/bin/sh}\" -l\nkelvor\n/usr/local/bin/codex\nresume\n--last\n\n";
    // Everything from the terminal's call to the end of the log has to match, so a further call
    // after it would fail the test too.
    EXPECT_EQ(log.substr(start), expected);
}

// Only builds the request and starts nothing, so the paths need not exist. The share path is the
// tab's folder, while the Linux path goes to wsl.exe behind "--cd".
TEST(WslLaunch, ArgumentsForTheTerminal) {
    const auto command =
        wsl_command("C:\\Windows\\System32\\wsl.exe", "Ubuntu", "/home/ann", "/usr/bin/claude", {"--continue"});
    const auto request = wsl_terminal_request("C:\\wt.exe", "claude", "\\\\wsl.localhost\\Ubuntu\\home\\ann", command);
    EXPECT_EQ(request.program, "C:\\wt.exe");
    EXPECT_EQ(request.args,
              (std::vector<std::string>{
                  "-w", "0", "new-tab", "--title", "claude", "-d", "\\\\wsl.localhost\\Ubuntu\\home\\ann",
                  "C:\\Windows\\System32\\wsl.exe", "-d", "Ubuntu", "--cd", "/home/ann", "--exec", "sh", "-lc",
                  "\"$@\"\\; exec \"${SHELL:-/bin/sh}\" -l", "kelvor", "/usr/bin/claude", "--continue"}));
    EXPECT_TRUE(request.hide_window);
}

// The folder picker's answer for a launch inside a distribution: a folder on its share becomes the
// Linux path; any other folder is refused; a cancelled pick stays null.
TEST_F(WslTargets, APickedFolderOnTheShareBecomesItsLinuxPath) {
    SetEnvironmentVariableW(L"KELVOR_TEST_WSL_EXE", standin().wstring().c_str());
    // Neither this folder nor any distribution is planted, so the answer has to come from the path
    // alone.
    const auto picked = platform::path_text(root / "Ubuntu" / "home" / "ann" / "work");
    EXPECT_EQ(*wsl_picked_directory("wsl:Ubuntu", Json(picked)), Json("/home/ann/work"));
    EXPECT_EQ(*wsl_picked_directory("wsl:Ubuntu", Json(nullptr)), Json(nullptr));
    // The folder is on the share, but in Ubuntu and not in the distribution asked for.
    EXPECT_EQ(wsl_picked_directory("wsl:Debian", Json(picked)).error().message, "请选择 WSL 发行版 Debian 中的目录");
    EXPECT_EQ(wsl_picked_directory("wsl:Ubuntu", Json("C:\\Windows")).error().message,
              "请选择 WSL 发行版 Ubuntu 中的目录");
    EXPECT_TRUE(wsl_picked_directory("wsl:", Json(picked)).error().message.starts_with("目标无效："));
    // TearDown clears only the root variable, so this one has to be removed here.
    SetEnvironmentVariableW(L"KELVOR_TEST_WSL_EXE", nullptr);
}

} // namespace
} // namespace kelvor::tools::wsl
