// The Windows command lines, lookups and argument vectors are plain data; they are checked here on
// every system, before anything is started.
#include <gtest/gtest.h>

#include <set>

#include "platform/command_line.hpp"
#include "platform/windows_paths.hpp"
#include "tools/detection.hpp"
#include "tools/installers.hpp"
#include "tools/launch.hpp"
#include "tools/working_directory.hpp"

namespace kelvor::tools {
namespace {

namespace cl = platform::command_line;
namespace wp = platform::windows_paths;
using Args = std::vector<std::string>;

// A backslash is literal unless its run ends at a quote. In a\"b the one backslash is doubled and
// another escapes the quote, giving three; a\\b has no quote and stays as it is. A trailing
// backslash is doubled only because the closing quote follows it. The empty argument needs its
// pair of quotes, or it would vanish from the line.
TEST(CommandLine, QuotesArgumentsByTheRuntimeRules) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"a\\\\b", "a\\\\b"},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(cl::quote_argument(arg), quoted) << arg;
    }
    // The program is quoted even without a blank in its path, while arguments get quotes only when
    // they need them.
    EXPECT_EQ(*cl::build("C:\\wt.exe", {"-w", "0", "a b"}), "\"C:\\wt.exe\" -w 0 \"a b\"");
}

TEST(CommandLine, RunsScriptsThroughCmdWithEverythingInsideOneQuotedStretch) {
    // The path holds a blank, a single quote, an ampersand and parentheses. With /S, cmd.exe
    // strips just the first and last quote of the command, so the quotes around the script survive
    // and keep these characters literal.
    const std::string script = "Z:\\tmp\\a b ' & (x)\\codex.cmd";
    // "/E:ON /V:OFF /D" always, once: the user's registry may turn delayed expansion on (a "!" in a
    // folder name would then expand) or hold an AutoRun command (a "chcp 65001" prints a line).
    EXPECT_EQ(*cl::build("cmd.exe", {"/C", script, "--version"}),
              "\"cmd.exe\" /E:ON /V:OFF /D /S /C \"\"Z:\\tmp\\a b ' & (x)\\codex.cmd\" --version\"");
    // The interpreter is recognised whatever the case of its name. The switches given before /C
    // are dropped in favour of the fixed ones: /V:ON and /e:off would otherwise contradict them.
    // The empty argument still arrives as a pair of quotes.
    EXPECT_EQ(*cl::build("C:\\Windows\\System32\\CMD.EXE",
                         {"/d", "/V:ON", "/e:off", "/C", "C:\\npm.cmd", "uninstall", "a&b", ""}),
              "\"C:\\Windows\\System32\\CMD.EXE\" /E:ON /V:OFF /D /S /C \"\"C:\\npm.cmd\" uninstall \"a&b\" \"\"\"");
    // Folders ending in a backslash must not escape the closing quote for the program behind the script.
    EXPECT_EQ(*cl::build("cmd.exe", {"/C", "C:\\x.cmd", "C:\\some dir\\"}),
              "\"cmd.exe\" /E:ON /V:OFF /D /S /C \"\"C:\\x.cmd\" \"C:\\some dir\\\\\"\"");
    // Every character cmd.exe acts on outside quotes puts its argument in quotes.
    for (const std::string arg : {"a!b!", "x&calc", "a^b", "(x)", "a|b", "a<b>c"}) {
        EXPECT_EQ(*cl::build("cmd.exe", {"/C", "C:\\x.cmd", arg}),
                  "\"cmd.exe\" /E:ON /V:OFF /D /S /C \"\"C:\\x.cmd\" \"" + arg + "\"\"")
            << arg;
    }
}

TEST(CommandLine, ScriptsAreStartedThroughTheInterpreterAndNothingElseIs) {
    const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
    // Only the argument vector changes here: /C and the script's path go in front of the
    // arguments. The fixed switches and the quoting are added later by build(), and build_for()
    // does both steps in one call.
    const auto script = cl::through_interpreter("D:\\x!y\\npm.CMD", {"install", "--global", "pi"}, cmd);
    EXPECT_EQ(script.program, cmd);
    EXPECT_EQ(script.args, (Args{"/C", "D:\\x!y\\npm.CMD", "install", "--global", "pi"}));
    EXPECT_EQ(cl::through_interpreter("D:\\t.bat", {}, cmd).program, cmd);
    EXPECT_EQ(*cl::build_for("D:\\x!y\\npm.CMD", {"install"}, cmd),
              "\"" + cmd + "\" /E:ON /V:OFF /D /S /C \"\"D:\\x!y\\npm.CMD\" install\"");
    // Only the last extension decides, and it must match in full: tool.cmd.exe is a program and
    // .cmdx is not .cmd. These keep their program and arguments untouched.
    for (const std::string program : {"D:\\node.exe", "D:\\tool.cmd.exe", "D:\\noext", "D:\\x.cmdx"}) {
        const auto direct = cl::through_interpreter(program, {"a"}, cmd);
        EXPECT_EQ(direct.program, program);
        EXPECT_EQ(direct.args, Args{"a"});
    }
}

TEST(CommandLine, RefusesWhatCmdWouldExpandOrSplit) {
    // Quotes do not help with these characters: cmd.exe expands percent signs inside them, an
    // embedded quote ends the quoted stretch so that the & would act, and a line break ends the
    // command. The line is therefore refused instead of escaped, whether the text is in the
    // script's path or in an argument.
    for (const Args& args : {Args{"/C", "C:\\%PATH%\\x.cmd"}, Args{"/C", "C:\\x.cmd", "100%"},
                             Args{"/C", "C:\\x.cmd", "a\"&calc"}, Args{"/C", "C:\\x.cmd", "a\r\nb"}}) {
        const auto line = cl::build("cmd.exe", args);
        ASSERT_FALSE(line) << args.back();
        EXPECT_NE(line.error().message.find("cmd.exe"), std::string::npos);
    }
    // Not through cmd.exe: the same text is fine.
    EXPECT_TRUE(cl::build("C:\\node.exe", {"100%"}));
}

TEST(WindowsPaths, SplitsPathextAndPath) {
    // Without PATHEXT a built-in list applies, and its order is the order in which find_executable
    // tries the extensions.
    EXPECT_EQ(wp::split_pathext(std::nullopt), (Args{".exe", ".cmd", ".bat", ".com"}));
    // The empty piece after the last semicolon is kept, because it is what allows a name without
    // an extension to match.
    EXPECT_EQ(wp::split_pathext(".COM;.Exe;"), (Args{".com", ".exe", ""}));
    // Quotes protect a semicolon inside a folder name and are removed from the result. Empty
    // entries are kept here; it is the search that skips them.
    EXPECT_EQ(wp::split_path_list("C:\\a;\"C:\\b;c\";;D:\\d"), (Args{"C:\\a", "C:\\b;c", "", "D:\\d"}));
    EXPECT_EQ(wp::split_path_list("C:\\a;"), (Args{"C:\\a", ""}));
}

TEST(WindowsPaths, SearchPathIsMachineThenUserThenWhatTheProcessAddedOnce) {
    EXPECT_EQ(wp::merge_search_path("C:\\Windows\\system32;C:\\Windows;", "C:\\Users\\u\\npm;\"D:\\a;b\"",
                                    "c:\\windows\\System32\\;C:\\Users\\u\\npm;E:\\dev;;"),
              "C:\\Windows\\system32;C:\\Windows;C:\\Users\\u\\npm;\"D:\\a;b\";E:\\dev");
    EXPECT_EQ(wp::merge_search_path("", "", "C:\\x"), "C:\\x");
    // The backslash of a drive root belongs to the path and must stay in the result: C: alone
    // would mean the current folder of that drive.
    EXPECT_EQ(wp::merge_search_path("C:\\", "C:\\", ""), "C:\\");
}

TEST(WindowsPaths, SearchesFolderMajorAndReturnsTheCandidateAsBuilt) {
    // The set compares names exactly, unlike a Windows disk, so a hit proves how the candidate was
    // spelled and not merely that some file matched.
    std::set<std::string> files{"C:\\one\\codex.cmd", "C:\\two\\codex.exe", "C:\\two\\codex", "D:\\x\\tool.exe"};
    auto is_file = [&files](const std::string& p) { return files.contains(p); };
    const std::optional<std::string> path = "C:\\one;C:\\two";
    // Each folder is tried with every extension before the next folder. C:\one has only codex.cmd,
    // yet it beats the codex.exe in C:\two although .exe comes first in the list.
    EXPECT_EQ(wp::find_executable("codex", path, std::nullopt, is_file), "C:\\one\\codex.cmd");
    EXPECT_EQ(wp::find_executable("codex", "C:\\two;C:\\one", std::nullopt, is_file), "C:\\two\\codex.exe");
    // The bare name only where PATHEXT has an empty piece, and then in its place in the order.
    EXPECT_EQ(wp::find_executable("codex", "C:\\two", ".bat;", is_file), "C:\\two\\codex");
    // The file C:\two\codex exists, but no empty piece in PATHEXT permits the bare name.
    EXPECT_EQ(wp::find_executable("codex", "C:\\two", ".bat", is_file), std::nullopt);
    // The extension comes back as listed (lower case), not as PATHEXT spells it.
    files.insert("C:\\two\\codex.bat");
    EXPECT_EQ(wp::find_executable("codex", "C:\\two", ".BAT", is_file), "C:\\two\\codex.bat");
    EXPECT_EQ(wp::find_executable("codex", std::nullopt, std::nullopt, is_file), std::nullopt);
    // A name that already is a full path is checked directly and needs no search path.
    EXPECT_EQ(wp::find_executable("D:\\x\\tool.exe", std::nullopt, std::nullopt, is_file), "D:\\x\\tool.exe");
    EXPECT_EQ(wp::find_executable("codex", "\"C:\\one\"", std::nullopt, is_file), "C:\\one\\codex.cmd");
    // Empty and relative entries stand for the current folder, which is never searched.
    files.insert("grok.cmd");
    // These files sit just where a careless join would look: bin plus the name gives bin\grok.cmd,
    // and C: plus the name gives C:grok.cmd. Without them the loop below would pass even if such
    // entries were searched.
    files.insert("bin\\grok.cmd");
    files.insert("C:grok.cmd");
    files.insert("\\grok.cmd");
    for (const char* path : {"C:\\one;", ";C:\\one", "C:\\one;;", "\"\"", ".", "bin", "C:", "\\"}) {
        EXPECT_EQ(wp::find_executable("grok", std::string(path), std::nullopt, is_file), std::nullopt) << path;
    }
}

TEST(WindowsPaths, OnlyFilesReachedThroughTheirLinksOrAppAliasesCountAsPrograms) {
    constexpr unsigned long symlink = 0xA000000CUL;
    constexpr unsigned long mount_point = 0xA0000003UL;
    // The facts are, in order: the file could be opened, it is a directory, and its reparse tag. A
    // file that opens counts whatever its tag, since its link was followed to a real target. One
    // that does not open counts only with the app alias tag, and a directory never counts.
    const std::vector<std::pair<wp::FileFacts, bool>> cases{
        {{true, false, 0}, true},
        {{true, false, symlink}, true},
        {{true, true, 0}, false},
        {{true, true, mount_point}, false},
        {{false, false, wp::app_execution_alias_tag}, true},
        {{false, true, wp::app_execution_alias_tag}, false},
        // A dangling symbolic link or junction named like a tool is not an installed tool.
        {{false, false, symlink}, false},
        {{false, false, mount_point}, false},
        {{false, false, 0}, false},
    };
    for (const auto& [facts, counts] : cases) {
        EXPECT_EQ(wp::counts_as_program(facts), counts)
            << facts.opened << facts.directory << " tag " << std::hex << facts.reparse_tag;
    }
}

TEST(WindowsPaths, AbsoluteFormsAndExtensions) {
    for (const char* yes : {"C:\\work", "c:/work", "\\\\server\\share\\dir", "\\\\?\\C:\\work"}) {
        EXPECT_TRUE(wp::is_absolute(yes)) << yes;
    }
    // C:work depends on the current folder of drive C and \work on the current drive, so neither
    // names a fixed place. Three leading backslashes leave the server name empty.
    for (const char* no : {"", "C:work", "C:", "\\work", "/work", "work", "\\\\\\x"}) {
        EXPECT_FALSE(wp::is_absolute(no)) << no;
    }
    EXPECT_EQ(wp::extension("C:\\x.y\\npm.CMD"), "cmd");
    // A name that starts with its only dot has no extension, so .bat is not a batch script. The
    // dot in the folder x.y must not be taken for one either, as the next case shows.
    EXPECT_EQ(wp::extension("C:\\x.y\\.bat"), "");
    EXPECT_EQ(wp::extension("C:\\x.y\\npm"), "");
    EXPECT_TRUE(wp::is_batch_script("C:\\n\\npm.Bat"));
}

TEST(Version, TakesTheFirstNonBlankLineOfTheRightStream) {
    const std::string long_line(300, 'v');
    // The error stream is read only when standard output is entirely empty. In the third case
    // standard output holds nothing but blanks, so the result is no version, even though the error
    // stream has 9.9.9. The line found is trimmed, cut to 120 characters, and an invalid byte
    // becomes U+FFFD.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
        {"codex-cli 0.41.0\n", "", "codex-cli 0.41.0"},
        {"", "\n  1.2.3 (stderr)  \r\n", "1.2.3 (stderr)"},
        {" \n\t\r\n", "9.9.9\n", std::nullopt},
        {"", "", std::nullopt},
        {"\n\n  " + long_line + "\n", "", long_line.substr(0, 120)},
        {"v\xff"
         "1\n",
         "",
         "v\xef\xbf\xbd"
         "1"},
    };
    for (const auto& [out, err, version] : cases) {
        EXPECT_EQ(version_from_output(out, err), version) << out << "|" << err;
    }
    // Cut by characters, not bytes.
    std::string wide;
    for (int i = 0; i < 130; ++i) {
        wide += "版";
    }
    // The character takes three bytes in UTF-8, so 120 of the 130 characters make 360 bytes; a cut
    // by bytes could leave half a character at the end.
    EXPECT_EQ(version_from_output(wide, "")->size(), 120u * 3);
}

TEST(Summary, KeepsTheLastTwentyNonBlankLinesOfBothStreams) {
    std::string out;
    for (int i = 1; i <= 40; ++i) {
        out += "  out " + std::to_string(i) + "\r\n\n";
    }
    std::string err;
    for (int i = 1; i <= 10; ++i) {
        err += "npm ERR! " + std::to_string(i) + "\n   \n";
    }
    // Standard output comes first, then the error stream: 40 and 10 non-blank lines make 50, and
    // the last twenty are out 31 to 40 followed by all ten errors. Carriage returns go, but the
    // indentation of a line stays.
    const std::string summary = summarize_output(out, err);
    std::string expected;
    for (int i = 31; i <= 40; ++i) {
        expected += "  out " + std::to_string(i) + "\n";
    }
    for (int i = 1; i <= 10; ++i) {
        expected += "npm ERR! " + std::to_string(i) + (i < 10 ? "\n" : "");
    }
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(summarize_output(" \n", "\r\n"), "");
    // A single line can be of any length, so the text is also capped at 4000 characters.
    EXPECT_EQ(summarize_output(std::string(5000, 'x'), "").size(), 4000u);
}

TEST(WindowsLaunch, ArgumentVectors) {
    // The call operator & is needed because PowerShell would otherwise treat a quoted path as a
    // string and print it. Inside single quotes nothing is expanded, and a quote is written as
    // two.
    EXPECT_EQ(powershell_command_text("C:\\Users\\o'neil\\npm\\codex.cmd", {"resume", "--last"}),
              "& 'C:\\Users\\o''neil\\npm\\codex.cmd' resume --last");
    // The blank after the path stays even without arguments, and the comparisons below rely on it.
    EXPECT_EQ(powershell_command_text("C:\\grok.exe", {}), "& 'C:\\grok.exe' ");
    // PowerShell also ends a single-quoted string at U+2018 to U+201B; every one of them is doubled.
    const std::vector<std::pair<std::string, std::string>> quotes{
        {"C:\\a\u2019;calc;\u2019\\codex.cmd", "& 'C:\\a\u2019\u2019;calc;\u2019\u2019\\codex.cmd' "},
        {"C:\\O\u2018Brien\u201A\u201B\\x.exe", "& 'C:\\O\u2018\u2018Brien\u201A\u201A\u201B\u201B\\x.exe' "},
        {"C:\\'\u2019'\\x.exe", "& 'C:\\''\u2019\u2019''\\x.exe' "},
        // Neighbours of those characters stay single.
        {"C:\\\u2017\u201C\u2026\\x.exe", "& 'C:\\\u2017\u201C\u2026\\x.exe' "},
    };
    for (const auto& [path, command] : quotes) {
        EXPECT_EQ(powershell_command_text(path, {}), command) << path;
    }

    // Windows Terminal separates its own commands at semicolons, also inside an argument. Each one
    // in the folder and in the command therefore gets a backslash, or the rest of the text would
    // be run as another command.
    const auto wt = windows_terminal_request("C:\\wt.exe", "codex", "D:\\a;b/", "& 'C:\\x;y\\codex.cmd' ");
    EXPECT_EQ(wt.program, "C:\\wt.exe");
    EXPECT_EQ(wt.args, (Args{"-w", "0", "new-tab", "--title", "codex", "-d", "D:\\a\\;b/", "powershell.exe",
                             "-NoProfile", "-NoExit", "-Command", "& 'C:\\x\\;y\\codex.cmd' "}));
    EXPECT_TRUE(wt.hide_window);
    // The folder travels in the -d argument, so the request itself sets none.
    EXPECT_FALSE(wt.working_directory);

    // Started directly, PowerShell has no folder argument here and takes it as the working
    // directory of the process. Its window must stay visible, because it is the one the user works
    // in. No semicolon escaping applies on this way.
    const auto ps = powershell_request("D:\\work", "& 'C:\\grok.exe' ");
    EXPECT_EQ(ps.program, "powershell.exe");
    EXPECT_EQ(ps.args, (Args{"-NoProfile", "-NoExit", "-Command", "& 'C:\\grok.exe' "}));
    EXPECT_EQ(ps.working_directory, "D:\\work");
    EXPECT_FALSE(ps.hide_window);

    // explorer.exe is given backslashes only; it refuses a mixed path while the start succeeds.
    const auto app = desktop_app_request("C:\\Users\\u\\AppData\\Local\\Programs/Claude/Claude.exe");
    EXPECT_EQ(app.program, "explorer.exe");
    EXPECT_EQ(app.args, Args{"C:\\Users\\u\\AppData\\Local\\Programs\\Claude\\Claude.exe"});
    EXPECT_FALSE(app.hide_window);
    EXPECT_EQ(desktop_app_request("C:\\Apps\\OpenAI.Codex_1\\app/ChatGPT.exe").args,
              Args{"C:\\Apps\\OpenAI.Codex_1\\app\\ChatGPT.exe"});

    EXPECT_EQ(resume_arguments("claude"), Args{"--continue"});
    EXPECT_EQ(resume_arguments("codex"), (Args{"resume", "--last"}));
    // The catalogue's empty list for grok comes back as no value, not as an empty vector.
    EXPECT_EQ(resume_arguments("grok"), std::nullopt);
}

TEST(WindowsInstall, NpmWingetStoreAndSettingsRuns) {
    ToolEnvironment windows;
    windows.os = platform::HostOs::windows;
    // npm.cmd is handed over as it is; the platform layer starts it through cmd.exe.
    const auto install = npm_request("C:\\nodejs\\npm.cmd", NpmAction::install, "openclaw", windows);
    EXPECT_EQ(install.program, "C:\\nodejs\\npm.cmd");
    EXPECT_EQ(install.args, (Args{"install", "--global", "openclaw"}));
    // This follows the request through to the final line: the request names npm.cmd itself, and
    // only build_for() puts cmd.exe in front of it.
    EXPECT_EQ(*cl::build_for(install.program, install.args, "cmd.exe"),
              "\"cmd.exe\" /E:ON /V:OFF /D /S /C \"\"C:\\nodejs\\npm.cmd\" install --global openclaw\"");
    const auto uninstall = npm_request("C:\\nodejs\\npm.CMD", NpmAction::uninstall, "@openai/codex", windows);
    EXPECT_EQ(uninstall.args, (Args{"uninstall", "--global", "@openai/codex"}));
    const auto direct = npm_request("C:\\nodejs\\npm.exe", NpmAction::install, "pi", windows);
    EXPECT_EQ(direct.program, "C:\\nodejs\\npm.exe");
    EXPECT_EQ(direct.args, (Args{"install", "--global", "pi"}));

    // The agreements are accepted and prompts disabled in advance, since a question from winget
    // would have nobody to answer it. The source is named so that the id is looked up in the store
    // alone.
    EXPECT_EQ(winget_request("C:\\winget.exe", "9PLM9XGG6VKS").args,
              (Args{"install", "--id", "9PLM9XGG6VKS", "--source", "msstore", "--accept-source-agreements",
                    "--accept-package-agreements", "--disable-interactivity"}));
    EXPECT_EQ(store_page_request("9PLM9XGG6VKS").args, Args{"ms-windows-store://pdp/?ProductId=9PLM9XGG6VKS"});
    EXPECT_EQ(apps_settings_request().args, Args{"ms-settings:appsfeatures"});
    EXPECT_FALSE(apps_settings_request().hide_window);

    const auto probe = probe_request("C:\\npm\\codex.cmd", windows);
    EXPECT_EQ(probe.program, "C:\\npm\\codex.cmd");
    EXPECT_EQ(probe.args, Args{"--version"});
    EXPECT_EQ(probe_request("C:\\bin\\grok.exe", windows).args, Args{"--version"});
}

TEST(WindowsDesktop, DetectorCandidatesAndQueries) {
    ToolEnvironment windows;
    windows.os = platform::HostOs::windows;
    windows.local_app_data = "C:\\Users\\u\\AppData\\Local";
    windows.program_files = "C:\\Program Files";
    // The fixed tail is joined with forward slashes, so these candidates are mixed paths;
    // desktop_app_request turns them into backslashes before explorer.exe sees them.
    EXPECT_EQ(claude_desktop_candidates(windows),
              (Args{"C:\\Users\\u\\AppData\\Local\\Programs/Claude/Claude.exe",
                    "C:\\Users\\u\\AppData\\Local\\Claude/Claude.exe", "C:\\Program Files\\Claude/Claude.exe"}));
    windows.local_app_data.reset();
    // An unset folder drops its two candidates instead of leaving paths that begin with Programs
    // or Claude.
    EXPECT_EQ(claude_desktop_candidates(windows), Args{"C:\\Program Files\\Claude/Claude.exe"});

    // Only the first non-blank line is used, trimmed, and it gives two candidates: with the app
    // subfolder and without. The second package in the output adds none, so the order of the two
    // queries below decides which package wins.
    EXPECT_EQ(chatgpt_desktop_candidates("\r\n  C:\\Apps\\OpenAI.Codex_1 \r\nC:\\Apps\\OpenAI.ChatGPT_2\r\n"),
              (Args{"C:\\Apps\\OpenAI.Codex_1\\app/ChatGPT.exe", "C:\\Apps\\OpenAI.Codex_1\\ChatGPT.exe"}));
    EXPECT_TRUE(chatgpt_desktop_candidates(" \n").empty());
    const auto query = chatgpt_package_query();
    EXPECT_EQ(query.program, "powershell.exe");
    // The script is read by index next, so a shorter vector has to end the test.
    ASSERT_EQ(query.args.size(), 4u);
    EXPECT_EQ(query.args[3], "(Get-AppxPackage -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue).InstallLocation; "
                             "(Get-AppxPackage -Name 'OpenAI.ChatGPT' -ErrorAction SilentlyContinue).InstallLocation");
}

TEST(WindowsFolderPicker, ScriptAndAnswers) {
    const auto picker = folder_picker_request();
    EXPECT_EQ(picker.program, "powershell.exe");
    ASSERT_EQ(picker.args.size(), 5u);
    EXPECT_EQ((Args{picker.args.begin(), picker.args.begin() + 4}),
              (Args{"-NoProfile", "-NonInteractive", "-STA", "-Command"}));
    // The output encoding is set first so that a folder name such as 项目 arrives as UTF-8. A path
    // is printed only after OK, which makes a cancelled dialog an empty output, and the dialog is
    // disposed of either way. The -STA switch above matters because Windows Forms dialogs need a
    // single-threaded apartment.
    EXPECT_EQ(picker.args[4],
              "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); Add-Type -AssemblyName "
              "System.Windows.Forms; $d=New-Object System.Windows.Forms.FolderBrowserDialog; "
              "$d.Description='Select working directory'; $d.ShowNewFolderButton=$true; try { "
              "if($d.ShowDialog() -eq 'OK'){ [Console]::WriteLine($d.SelectedPath) } } finally { $d.Dispose() }");

    auto answer = [](int code, std::string out) {
        return folder_picker_answer(platform::ProcessResult{code, false, std::move(out), "ignored"});
    };
    EXPECT_EQ(*answer(0, "  D:\\项目\r\n"), "D:\\项目");
    // Exit code 0 with blank output means the user cancelled: a success without a value, not an
    // error.
    EXPECT_EQ(*answer(0, "\r\n"), std::nullopt);
    // A non-zero exit code wins over a path that was printed, and the text of the error stream is
    // not shown.
    EXPECT_EQ(answer(1, "D:\\x").error().message, "目录选择器执行失败，请手动输入目录");
    EXPECT_EQ(answer(0, "D:\\\xff").error().message, "目录编码无效");
    // When PowerShell could not be started at all, the cause is passed on in the message.
    EXPECT_EQ(folder_picker_answer(fail("not found (os error 2)")).error().message,
              "无法打开目录选择器：not found (os error 2)");
}

TEST(LinuxTerminals, EachTakesTheFolderAndTheCommandItsOwnWay) {
    const std::string dir = "/home/u/my project";
    // The word after the script becomes $0, so "$@" is the tool and its arguments, each kept whole
    // without further quoting. When the tool ends, exec puts the user's shell, or /bin/sh if SHELL
    // is unset or empty, in its place, and the window stays open.
    const Args tail{"/bin/sh", "-c",    "\"$@\"; exec \"${SHELL:-/bin/sh}\"", "kelvor", "/opt/t/codex",
                    "resume",  "--last"};
    // Each row holds only what comes before the shared tail. The differences matter: kitty and
    // foot take the command with no marker, others want -e, -x or --, and xterm gets no folder
    // argument at all.
    const std::vector<std::pair<std::string, Args>> cases{
        {"/usr/bin/gnome-terminal", {"--working-directory=" + dir, "--"}},
        {"/usr/bin/konsole", {"--workdir", dir, "-e"}},
        {"/usr/bin/xfce4-terminal", {"--working-directory=" + dir, "--title=codex", "-x"}},
        {"/usr/bin/kitty", {"--directory", dir, "--title", "codex"}},
        {"/usr/bin/alacritty", {"--working-directory", dir, "--title", "codex", "-e"}},
        {"/usr/bin/wezterm", {"start", "--cwd", dir, "--"}},
        {"/usr/bin/foot", {"--working-directory=" + dir, "--title=codex"}},
        {"/usr/bin/xterm", {"-T", "codex", "-e"}},
        {"/usr/bin/kgx", {"--working-directory=" + dir, "--title=codex", "--"}},
        {"/usr/bin/ptyxis", {"--new-window", "--working-directory=" + dir, "--"}},
        {"/usr/bin/mate-terminal", {"--working-directory=" + dir, "--title=codex", "-x"}},
        {"/usr/bin/terminator", {"--working-directory=" + dir, "--title=codex", "-x"}},
        {"/usr/bin/qterminal", {"--workdir", dir, "-e"}},
        {"/usr/bin/x-terminal-emulator", {"-e"}},
        {"/home/u/bin/myterm", {"-e"}},
    };
    for (const auto& [terminal, head] : cases) {
        const auto request = terminal_request(terminal, "codex", dir, "/opt/t/codex", {"resume", "--last"});
        Args expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(request.program, terminal);
        EXPECT_EQ(request.args, expected) << terminal;
        // The folder is also set on the process, which is what serves the terminals whose
        // arguments do not carry it.
        EXPECT_EQ(request.working_directory, dir);
    }
    // Tilix and LXTerminal take the command as one line that they split by the shell's quoting rules.
    const std::string line = "'/bin/sh' '-c' '\"$@\"; exec \"${SHELL:-/bin/sh}\"' 'kelvor' '/opt/o'\\''neil/codex' "
                             "'resume' '--last'";
    // Every word is wrapped in single quotes, and the quote in o'neil becomes '\'': close, an
    // escaped quote, open again. Splitting the line then yields the same words the other terminals
    // receive as separate arguments.
    EXPECT_EQ(terminal_request("/usr/bin/tilix", "codex", dir, "/opt/o'neil/codex", {"resume", "--last"}).args,
              (Args{"--working-directory=" + dir, "--title=codex", "-e", line}));
    // The line is the same, but here it is joined to its option with an equals sign instead of
    // following as its own argument.
    EXPECT_EQ(terminal_request("/usr/bin/lxterminal", "codex", dir, "/opt/o'neil/codex", {"resume", "--last"}).args,
              (Args{"--working-directory=" + dir, "--title=codex", "--command=" + line}));
    // An unknown TERMINAL keeps the xterm convention.
    EXPECT_EQ(terminal_request("/opt/bin/newterm", "codex", dir, "/opt/t/codex", {}).args[0], "-e");
}

} // namespace
} // namespace kelvor::tools
