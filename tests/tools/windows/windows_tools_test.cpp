// Lookup, probes and the working-directory rule on Windows itself (run under Wine here).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "platform/windows_paths.hpp"
#include "tools/detection.hpp"
#include "tools/installers.hpp"
#include "tools/launch.hpp"

namespace kelvor::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives each test a folder of its own and lets it change PATH and PATHEXT of the running process,
// since the lookups under test read the real environment. Both variables are put back afterwards,
// so the order of the tests does not matter.
class WindowsTools : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               (std::string("kelvor-tools-") + info->name() + "-" + std::to_string(GetCurrentProcessId()));
        // A run that was cut short may have left a folder of the same name when the process id
        // comes round again.
        fs::remove_all(root);
        fs::create_directories(root);
        saved_path = platform::environment_variable("PATH");
        saved_pathext = platform::environment_variable("PATHEXT");
    }
    void TearDown() override {
        set_env("PATH", saved_path);
        set_env("PATHEXT", saved_pathext);
        // With an error code the removal does not throw, even if a child still holds a file in the
        // folder.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Without a value the variable is removed, which differs from setting it to an empty text. The
    // name is widened byte by byte, so it must be ASCII; the value may be any text that
    // path_from_text converts.
    static void set_env(const std::string& name, const std::optional<std::string>& value) {
        SetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(),
                                value ? platform::path_from_text(*value).c_str() : nullptr);
    }
    static std::string text(const fs::path& path) { return platform::path_text(path); }
    // Binary mode keeps the "\r\n" of the scripts as written; text mode would turn it into
    // "\r\r\n".
    static fs::path write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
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
    // The second folder has a ";" in its name and must be quoted to stay one entry. The ";" at the
    // end leaves an empty entry behind it.
    set_env("PATH", text(first) + ";\"" + text(second) + "\";");

    set_env("PATHEXT", std::nullopt);
    auto env = system_tool_environment();
    // With no PATHEXT a built-in list applies, so the bare "codex" in the first folder is passed
    // over. The file on disk is codex.CMD, but the answer ends in ".cmd": the extension comes from
    // the list, not from the folder.
    EXPECT_EQ(find_executable("codex", env), text(second) + "\\codex.cmd");
    EXPECT_EQ(find_executable("grok", env), text(second) + "\\grok.exe");

    // A trailing ";" adds the bare name, tried last within each folder.
    set_env("PATHEXT", ".BAT;");
    env = system_tool_environment();
    // Nothing here ends in .BAT, so the bare name decides, and the first folder wins.
    EXPECT_EQ(find_executable("codex", env), text(first) + "\\codex");

    // A trailing ";" (an empty entry) or a relative entry never searches the current folder, so a
    // grok.cmd planted there is neither found nor run by the probe.
    write(root / "grok.cmd", "@echo off\r\necho planted\r\n");
    write(root / "rel" / "grok.cmd", "@echo off\r\necho planted\r\n");
    // The current folder belongs to the whole process. It must be put back before TearDown,
    // because Windows does not remove a folder that is some process's current one.
    const auto cwd = fs::current_path();
    fs::current_path(root);
    set_env("PATHEXT", std::nullopt);
    // An empty entry at the end, an empty entry at the start, the current folder by name, and a
    // relative folder that does hold a grok.cmd when taken from root.
    for (const std::string& path : {text(first) + ";", ";" + text(first), std::string("."), std::string("rel")}) {
        set_env("PATH", path);
        EXPECT_EQ(find_executable("grok", system_tool_environment()), std::nullopt) << path;
    }
    fs::current_path(cwd);

    set_env("PATH", std::nullopt);
    env = system_tool_environment();
    EXPECT_EQ(find_executable("codex", env), std::nullopt);
}

TEST_F(WindowsTools, OnlyExistingRegularFilesCountAsPrograms) {
    write(root / "tool.exe", "");
    fs::create_directories(root / "dir.exe");
    EXPECT_TRUE(platform::is_executable_file(text(root / "tool.exe")));
    // A forward slash before the file name works as well as a backslash.
    EXPECT_TRUE(platform::is_executable_file(text(root) + "/tool.exe"));
    EXPECT_FALSE(platform::is_executable_file(text(root / "dir.exe")));
    EXPECT_FALSE(platform::is_executable_file(text(root / "missing.exe")));
    // As a pattern this would match tool.exe; it has to be taken as a plain name, and no file is
    // called that.
    EXPECT_FALSE(platform::is_executable_file(text(root / "t*.exe")));
}

TEST_F(WindowsTools, ProbesBatchScriptsThroughCmdInAwkwardFolders) {
    // Space, quote, "&", parentheses, "^" and ";" each mean something to cmd.exe or to the PATH
    // list, so one folder name tries them together.
    const auto folder = root / "a b ' & (x) ^ ;";
    const auto script = write(folder / "codex.cmd", "@echo off\r\necho codex 1.2.3 %1\r\n");
    set_env("PATH", "\"" + text(folder) + "\"");
    set_env("PATHEXT", std::nullopt);
    const auto env = system_tool_environment();
    const auto found = find_executable("codex", env);
    ASSERT_EQ(found, text(script));
    // The script echoes its first argument, so the "--version" in the answer shows what the probe
    // passed to it.
    EXPECT_EQ(probe_version(*found, env), "codex 1.2.3 --version");

    // A "%" cannot be passed through cmd.exe safely: refused, so no version.
    const auto percent = write(root / "100%" / "codex.cmd", "@echo off\r\necho hacked\r\n");
    EXPECT_EQ(probe_version(text(percent), env), std::nullopt);
    // Running the probe's own request shows that the missing version comes from a refusal to start
    // and not from output that could not be used.
    const auto refused = platform::run_process(probe_request(text(percent), env));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cmd.exe"), std::string::npos);
}

TEST_F(WindowsTools, TimeLimitEndsAHangingScript) {
    // The loop has no exit and starts no other program, so the script ends only when it is ended
    // from outside.
    const auto script = write(root / "hang.cmd", "@echo off\r\necho started\r\n:loop\r\ngoto loop\r\n");
    const auto start = Clock::now();
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true},
                                              std::chrono::milliseconds(500));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->timed_out);
    // A wide bound for a limit of half a second: it tells an ended script from one that runs on,
    // and leaves room for a slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

TEST_F(WindowsTools, TimeLimitHoldsWhileSomethingStartedKeepsTheOutputOpen) {
    // The script prints its version and exits; what it started in the background inherited the output
    // pipe and holds it, and would write a marker if it were left running.
    const auto marker = root / "still-running";
    // Six pings, about a second apart, take some five seconds. That is longer than the
    // three-second limit, so the pipe is still held when the limit is reached, and the marker
    // would come only after that.
    const auto script =
        write(root / "codex.cmd",
              "@echo off\r\necho codex 9.9\r\nstart \"\" /b cmd /c \"ping -n 6 127.0.0.1 & echo late > \"" +
                  text(marker) + "\"\"\r\n");
    const auto start = Clock::now();
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true},
                                              std::chrono::milliseconds(3000));
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result) << result.error().message;
    // Only the first 11 characters are compared, "codex 9.9" and its line end, because ping writes
    // to the same pipe and its lines may follow.
    EXPECT_EQ(result->out.substr(0, 11), "codex 9.9\r\n");
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    // With the limit, nothing of the run is left: the background command never gets to its marker.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // The eight seconds just slept outlast the pings, so a command left running would have written
    // the file by now.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WindowsTools, CapturesOutputAndExitStatus) {
    const auto script = write(root / "p.cmd", "@echo off\r\necho out\r\necho err 1>&2\r\nexit /b 4\r\n");
    const auto result = platform::run_process({"cmd.exe", {"/C", text(script)}, std::nullopt, {}, true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->out, "out\r\n");
    // The space before "1>&2" belongs to what echo prints, so it is part of the expected text.
    EXPECT_EQ(result->err, "err \r\n");
    EXPECT_EQ(result->exit_code, 4);
    // A program that is not there gives an error, not a result with some exit status.
    EXPECT_FALSE(platform::run_process({text(root / "missing.exe"), {}, std::nullopt, {}, true}));
}

TEST_F(WindowsTools, WorkingDirectoryForms) {
    const std::string dir = text(root);
    fs::create_directories(root / "work");
    // The drive with its colon, such as "C:", from which the next list builds paths that look
    // absolute but are not.
    const std::string drive = dir.substr(0, 2);
    // In turn: relative to the drive's current folder, rooted but without a drive, a share that
    // cannot be reached, empty, absolute but missing, and plainly relative. The user gets the same
    // message for each.
    for (const std::string& bad : {drive + "work", dir.substr(2), std::string("\\\\nohost\\noshare\\x"),
                                   std::string(""), dir + "\\missing", std::string("relative")}) {
        EXPECT_EQ(check_working_directory(bad).error().message, "请选择存在的绝对工作目录") << bad;
    }
    std::string forward = dir + "/work/";
    // An accepted folder comes back exactly as given, so a trailing separator, forward slashes and
    // the "\\?\" prefix all survive.
    for (const std::string& good : {dir, dir + "\\work\\", forward, "\\\\?\\" + dir + "\\work"}) {
        EXPECT_EQ(check_working_directory(good), good);
    }
}

// The user's registry may turn delayed expansion on for every cmd.exe; then "!" in a path expands
// unless the line says /V:OFF.
class DelayedExpansionOn {
public:
    // Changes the real setting of the user who runs the tests. The key is created if it is not
    // there yet, and the old value is read before the new one is written, as the destructor needs
    // it.
    DelayedExpansionOn() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Command Processor", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_saved;
        m_had = RegQueryValueExW(m_key, L"DelayedExpansion", nullptr, nullptr, reinterpret_cast<BYTE*>(&m_saved),
                                 &size) == ERROR_SUCCESS;
        const DWORD on = 1;
        RegSetValueExW(m_key, L"DelayedExpansion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    }
    // Writes the old number back if there was one and otherwise deletes the value, so a user who
    // never had the setting does not end up with it.
    ~DelayedExpansionOn() {
        if (m_had) {
            RegSetValueExW(m_key, L"DelayedExpansion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_saved),
                           sizeof m_saved);
        } else {
            RegDeleteValueW(m_key, L"DelayedExpansion");
        }
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    DWORD m_saved = 0;
    // Tells a saved 0 from no value at all; m_saved is 0 in both cases.
    bool m_had = false;
};

TEST_F(WindowsTools, ScriptsInFoldersWithCmdSpecialsGetTheirArgumentsLiterally) {
    // Must exist before the script starts, because cmd.exe reads the setting when it starts, and
    // must live until the end of the test.
    const DelayedExpansionOn delayed;
    // With delayed expansion "!y!" would be replaced by the variable y, so with no such variable
    // the folder would be looked for as "x & ^ (z)".
    const auto folder = root / "x!y! & ^ (z)";
    // The script names the folder it runs from and its arguments; "%1" keeps the quotes cmd.exe saw.
    const auto script = write(folder / "echo-args.cmd", "@echo off\r\necho \"%~dp0\"\r\necho %1 %2 %3\r\n");
    const auto result = platform::run_process({text(script), {"a!b!", "x&calc", "(^)"}, std::nullopt, {}, true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
    // "%~dp0" ends in a backslash, hence the one before the first closing quote. The quotes round
    // the arguments are those they were passed in; had "!" been expanded, "a!b!" would have come
    // out as "a".
    EXPECT_EQ(result->out, "\"" + text(folder) + "\\\"\r\n\"a!b!\" \"x&calc\" \"(^)\"\r\n") << result->err;

    // "%" is expanded by cmd.exe even inside quotes: refused before anything starts.
    const auto percent = write(root / "50%" / "echo-args.cmd", "@echo off\r\necho ran\r\n");
    EXPECT_FALSE(platform::run_process({text(percent), {}, std::nullopt, {}, true}));
    // The script's own folder has no "%" here, so this refusal is due to the argument alone.
    EXPECT_FALSE(platform::run_process({text(script), {"%PATH%"}, std::nullopt, {}, true}));
}

TEST_F(WindowsTools, TerminalAndWingetMustBeRealPrograms) {
    // A wt.cmd and a winget.bat earlier on PATH, and a wt.exe that is no program, are passed over.
    const auto scripts = root / "x&calc";
    write(scripts / "wt.cmd", "@echo off\r\necho planted\r\n");
    write(scripts / "winget.bat", "@echo off\r\necho planted\r\n");
    // Has the right name and extension but holds only text, so the content of the file has to be
    // looked at.
    const auto fake = write(root / "fake" / "wt.exe", "@echo off\r\n");
    set_env("PATHEXT", std::nullopt);
    set_env("PATH", text(scripts) + ";" + text(fake.parent_path()));
    auto env = system_tool_environment();
    // The ordinary lookup does take the script, which shows that it is on the path and that
    // find_program_image passed it over by choice.
    EXPECT_EQ(find_executable("wt", env), text(scripts / "wt.cmd"));
    EXPECT_EQ(find_program_image("wt", env), std::nullopt);
    EXPECT_EQ(find_program_image("winget", env), std::nullopt);

    // A real program further on is found.
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const auto real = root / "real";
    fs::create_directories(real);
    // A copy of cmd.exe serves as a genuine program under the wanted name. It is only looked up
    // here and never started.
    fs::copy_file(fs::path(system) / "cmd.exe", real / "wt.exe");
    fs::copy_file(fs::path(system) / "cmd.exe", real / "winget.exe");
    // The real folder comes last, so the search has to go on past the scripts and past the false
    // wt.exe.
    set_env("PATH", text(scripts) + ";" + text(fake.parent_path()) + ";" + text(real));
    env = system_tool_environment();
    EXPECT_EQ(find_program_image("wt", env), text(real / "wt.exe"));
    EXPECT_EQ(find_program_image("winget", env), text(real / "winget.exe"));
}

// The user's Path value in the registry, put back as it was when the test ends.
class UserPathValue {
public:
    // Asks for the size and type first, then for the bytes. They are kept raw together with their
    // type, so a value with variables in it goes back unexpanded.
    UserPathValue() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &m_key, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(m_key, L"Path", nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
            m_saved.resize(size);
            m_had = RegQueryValueExW(m_key, L"Path", nullptr, &m_type, m_saved.data(), &size) == ERROR_SUCCESS;
        }
    }
    // Without an old value the new one is deleted, not left empty.
    ~UserPathValue() {
        if (m_had) {
            RegSetValueExW(m_key, L"Path", 0, m_type, m_saved.data(), static_cast<DWORD>(m_saved.size()));
        } else {
            RegDeleteValueW(m_key, L"Path");
        }
        RegCloseKey(m_key);
    }
    // The size is in bytes and counts the closing null: three characters give (3 + 1) * 2 = 8. The
    // type decides whether the %...% parts of the value are meant to be expanded.
    void set(const std::wstring& value, DWORD type) {
        RegSetValueExW(m_key, L"Path", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY m_key = nullptr;
    DWORD m_type = REG_EXPAND_SZ;
    std::vector<BYTE> m_saved;
    bool m_had = false;
};

TEST_F(WindowsTools, PathIsRebuiltFromTheRegistryForEveryLookupAndChild) {
    // Declared first, so the user's Path is restored even when an ASSERT leaves the test early.
    UserPathValue user_path;
    const auto folder = root / "nodejs";
    write(folder / "fresh-tool.cmd", "@echo off\r\necho fresh\r\n");
    set_env("PATHEXT", std::nullopt);
    // Exists only for the expandable entry below, which names its folder through this variable.
    set_env("KELVOR_TEST_TOOLS", text(root));
    // The folder is on no path yet, so finding the tool later can only come from the registry
    // value.
    EXPECT_EQ(find_executable("fresh-tool", system_tool_environment()), std::nullopt);

    // An installer adds its folder to the user's Path while the app runs, in the expandable form.
    user_path.set(L"%KELVOR_TEST_TOOLS%\\nodejs;C:\\does-not-exist", REG_EXPAND_SZ);
    const auto env = system_tool_environment();
    EXPECT_EQ(find_executable("fresh-tool", env), text(folder / "fresh-tool.cmd"));
    // The machine's folders come first, and what this process's PATH held stays at the end.
    ASSERT_TRUE(env.path);
    const auto entries = platform::windows_paths::split_path_list(*env.path);
    // Compared in lower case because the folder may be spelled System32 or system32.
    const auto system32 = std::find_if(entries.begin(), entries.end(), [](const std::string& e) {
        return text::ascii_lower(e).ends_with("\\system32");
    });
    // The search is for the full folder name, so an entry still holding %KELVOR_TEST_TOOLS% would
    // not match.
    const auto added = std::find(entries.begin(), entries.end(), text(folder));
    ASSERT_NE(added, entries.end()) << *env.path;
    // If no system32 entry was found, the iterator is the end of the list, which is never before
    // added, so this fails as it should.
    EXPECT_LT(system32, added) << *env.path;
    // A child started afterwards finds it too: cmd.exe looks the script up on its own PATH.
    const auto child = platform::run_process({"cmd.exe", {"/C", "fresh-tool"}, std::nullopt, {}, true});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->out, "fresh\r\n") << child->err;

    // Taken out again: gone at the next lookup.
    user_path.set(L"C:\\does-not-exist", REG_SZ);
    // What the process's own PATH holds stays in the list, so the folder would still be found if
    // it had got in there. With the saved value back, only the registry decides.
    set_env("PATH", saved_path);
    EXPECT_EQ(find_executable("fresh-tool", system_tool_environment()), std::nullopt);
    set_env("KELVOR_TEST_TOOLS", std::nullopt);
}

TEST(ConsoleOutput, EachLineIsReadInTheCodePageItIsIn) {
    struct Case {
        const char* what;
        std::string bytes;
        // Given with each case, so the results do not depend on the console of the machine that
        // runs the test.
        unsigned code_page;
        std::string text;
    };
    // Two of the cases carry the weight: UTF-8 text must stay as it is although the code page is
    // 936, and a text with one line of each kind shows that the choice is made per line. In the
    // 437 case the byte 0x81 is not valid UTF-8 by itself, so it is read in the code page and
    // gives "ü".
    const Case cases[] = {
        {"UTF-8 from npm stays", "npm ERR! 找不到模块\r\n", 936, "npm ERR! 找不到模块\r\n"},
        {"cmd.exe's message from a Chinese Windows (GBK)",
         "\xCF\xB5\xCD\xB3\xD5\xD2\xB2\xBB\xB5\xBD\xD6\xB8\xB6\xA8\xB5\xC4\xC2\xB7\xBE\xB6\xA1\xA3\r\n", 936,
         "系统找不到指定的路径。\r\n"},
        {"one line of each", "added 1 package ✓\n\xB7\xC3\xCE\xCA\xB1\xBB\xBE\xDC\xBE\xF8\xA1\xA3\n", 936,
         "added 1 package ✓\n访问被拒绝。\n"},
        {"a Western console (437)", "Zugriff verweigert: M\x81nchen\r\n", 437, "Zugriff verweigert: München\r\n"},
        {"Japanese (932)", "\x83\x74\x83\x40\x83\x43\x83\x8B\n", 932, "ファイル\n"},
        {"plain ASCII", "exit 1", 936, "exit 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::console_output_text(c.bytes, c.code_page), c.text) << c.what;
    }
    // The summary of an install reads both streams so, in this console's code page: no byte of cmd.exe's
    // message turns into U+FFFD.
    const std::string message = "\xB7\xC3\xCE\xCA\xB1\xBB\xBE\xDC\xBE\xF8\xA1\xA3";
    // The bytes are fixed but the console's code page is not, so the expected text is worked out
    // with GetOEMCP() and not written down.
    const auto summary = summarize_output("ok\n", message);
    EXPECT_EQ(summary, "ok\n" + platform::console_output_text(message, GetOEMCP()));
    // These three bytes are U+FFFD in UTF-8, the mark a failed conversion would leave.
    EXPECT_EQ(summary.find("\xEF\xBF\xBD"), std::string::npos) << "code page " << GetOEMCP();
}

} // namespace
} // namespace kelvor::tools
