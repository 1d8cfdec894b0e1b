// What the program reads from wsl.exe and the probe, and the mapping between Linux paths and the
// Windows file share: pure text work, checked on every system.
#include <gtest/gtest.h>

#include <string>

#include "tools/wsl.hpp"

namespace kelvor::tools::wsl {
namespace {

// Widens each char to two bytes, low byte first, so "U" becomes 55 00. That is true UTF-16LE only
// for ASCII; a non-ASCII char would have its UTF-8 bytes split into separate units.
std::string utf16(std::string_view text, bool bom) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(WslOutput, DecodesUtf16WithOrWithoutMarkAndUtf8) {
    EXPECT_EQ(decode_output(utf16("Ubuntu\r\nDebian\r\n", true)), "Ubuntu\r\nDebian\r\n");
    EXPECT_EQ(decode_output(utf16("Ubuntu\r\n", false)), "Ubuntu\r\n");
    // WSL_UTF8=1 makes wsl.exe write UTF-8; stray NULs are dropped.
    EXPECT_EQ(decode_output("Ubuntu\r\n"), "Ubuntu\r\n");
    // The length is spelled out because the literal holds a NUL, at which a plain conversion would
    // stop: six letters, the NUL, CR and LF make 9.
    EXPECT_EQ(decode_output(std::string("Ubuntu\0\r\n", 9)), "Ubuntu\r\n");
    // An odd byte count after a mark, an unpaired surrogate and invalid UTF-8 are no text.
    EXPECT_EQ(decode_output("\xFF\xFE\x41"), std::nullopt);
    // Read low byte first, 00 D8 is the unit D800, a high surrogate, and 41 00 is "A", which can't
    // complete the pair. No mark is given, so the decoder must recognise UTF-16 by itself here.
    EXPECT_EQ(decode_output(std::string("\x00\xD8\x41\x00", 4)), std::nullopt);
    // C3 opens a two-byte UTF-8 sequence whose second byte is missing.
    EXPECT_EQ(decode_output("\xC3"), std::nullopt);
}

TEST(WslOutput, QuietListIsReadStrictly) {
    // Blank lines are skipped, surrounding spaces trimmed and a repeated name kept once, at its
    // first place.
    EXPECT_EQ(*parse_quiet_list("Ubuntu\r\n\r\nDebian\r\n  Ubuntu-22.04\r\nUbuntu\r\n"),
              (std::vector<std::string>{"Ubuntu", "Debian", "Ubuntu-22.04"}));
    // Empty output is a valid list of no distributions, unlike a message, which is an error.
    EXPECT_TRUE(parse_quiet_list("")->empty());
    // A message printed in place of the list is never taken for names.
    const auto message = parse_quiet_list("Windows Subsystem for Linux has no installed distributions.\r\n");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message, "WSL 发行版列表无法解析");
    // One bad name rejects the whole list; the good "Ubuntu" before it isn't returned on its own.
    EXPECT_FALSE(parse_quiet_list("Ubuntu\r\n--exec\r\n"));
}

TEST(WslOutput, DistroNames) {
    for (const auto* good : {"Ubuntu", "Ubuntu-22.04", "openSUSE_Tumbleweed", "a"}) {
        EXPECT_TRUE(valid_distro_name(good)) << good;
    }
    // A leading dash could be taken for an option when the name is passed as an argument, and dots
    // or slashes would change the folder when it becomes part of a share path.
    for (const auto* bad : {"", "-d", ".", "..", "a b", "a;b", "a\\b", "a/b", "Ubuntu\n", "名字", "a'b"}) {
        EXPECT_FALSE(valid_distro_name(bad)) << bad;
    }
    EXPECT_FALSE(valid_distro_name(std::string(65, 'a')));
}

TEST(WslOutput, VerboseListGivesTheMarkedDefault) {
    EXPECT_EQ(parse_verbose_default("  NAME      STATE           VERSION\r\n  Debian    Stopped  2\r\n"
                                    "* Ubuntu    Running         2\r\n"),
              "Ubuntu");
    // The header is localised; only the marked line counts.
    EXPECT_EQ(parse_verbose_default("  名称  状态  版本\r\n  Debian  已停止  2\r\n"), std::nullopt);
    // The mark alone isn't enough: the marked name must also pass the name rule.
    EXPECT_EQ(parse_verbose_default("* -x Running 2\r\n"), std::nullopt);
}

// A tool line has five tab-separated fields: the word, the name, 0 or 1, the path and the version.
// The tabs stay even where the fields are empty. The refusal test edits this text by substring, so
// a change here must be matched there.
constexpr std::string_view good_report = "kelvor-wsl-probe 1\n"
                                         "home\t/home/ann\n"
                                         "tool\tcodex\t1\t/home/ann/.nvm/bin/codex\t  codex-cli 0.50.0  \n"
                                         "tool\tclaude\t1\t/usr/local/bin/claude\t\n"
                                         "tool\tgrok\t0\t\t\n"
                                         "tool\topencode\t0\t\t\n"
                                         "tool\tpi\t0\t\t\n"
                                         "end\n";

TEST(WslProbe, ReportIsReadAfterWhatTheLoginShellPrinted) {
    const auto report = parse_probe_report("Welcome to Ubuntu!\n" + std::string(good_report) + "\n");
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->home, "/home/ann");
    ASSERT_EQ(report->tools.size(), 5u);
    EXPECT_TRUE(report->tools[0].present);
    EXPECT_EQ(report->tools[0].path, "/home/ann/.nvm/bin/codex");
    EXPECT_EQ(report->tools[0].version, "codex-cli 0.50.0");
    // An installed tool may print no version; the empty field becomes no value, not an empty
    // string.
    EXPECT_EQ(report->tools[1].version, std::nullopt);
    EXPECT_FALSE(report->tools[2].present);
    EXPECT_EQ(report->tools[2].path, std::nullopt);
}

TEST(WslProbe, AnythingOffTheFormatIsRefused) {
    const std::string report(good_report);
    // Changes the first match in a fresh copy, so each case differs from the good report in one
    // place. The searched text must occur: otherwise find gives npos and replace throws
    // out_of_range.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = report;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<std::string> bad{
        "",
        report.substr(0, report.find("end")),                            // cut short
        replaced("home\t/home/ann", "home\tann"),                        // relative home
        replaced("home\t/home/ann", "home\t/home/../etc"),               // climbing home
        replaced("tool\tgrok\t0\t\t\n", ""),                             // a tool missing
        replaced("tool\tgrok", "tool\tgrokk"),                           // an unknown tool
        replaced("tool\tgrok\t0\t\t", "tool\tgrok\t2\t\t"),              // neither 0 nor 1
        replaced("tool\tgrok\t0\t\t", "tool\tgrok\t0\t/usr/bin/grok\t"), // absent with a path
        replaced("/usr/local/bin/claude", "alias claude=x"),             // not a path
        replaced("\t  codex-cli 0.50.0  ", "\tcodex-cli\textra"),        // extra field
        report + "kelvor-wsl-probe 1\n",                                 // something after
        replaced("kelvor-wsl-probe 1", "kelvor-wsl-probe 2"),            // another format
    };
    for (const auto& text : bad) {
        const auto parsed = parse_probe_report(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, "WSL 探测结果无法解析");
    }
    // A version is cut like the local probe's.
    const auto long_version = parse_probe_report(replaced("codex-cli 0.50.0", std::string(300, 'v')));
    ASSERT_TRUE(long_version);
    // An overlong version doesn't spoil the report: of 300 characters the first 120 are kept.
    EXPECT_EQ(long_version->tools[0].version, std::string(120, 'v'));
}

TEST(WslProbe, ScriptTakesNoTextFromOutside) {
    // The script is fixed; it names the five tools itself and expands nothing but its own variables.
    for (const auto tool : probed_tools) {
        EXPECT_NE(probe_script.find(tool), std::string_view::npos);
    }
    EXPECT_EQ(probe_script.find("%1"), std::string_view::npos);
    EXPECT_EQ(probe_script.find("$1"), std::string_view::npos);
}

TEST(WslPaths, LinuxPathsOnTheShareAndBack) {
    EXPECT_EQ(windows_path_of("\\\\wsl.localhost", "Ubuntu", "/home/ann/.codex/config.toml"),
              "\\\\wsl.localhost\\Ubuntu\\home\\ann\\.codex\\config.toml");
    // The root's trailing backslash isn't doubled, and "/" adds nothing after the distribution's
    // folder.
    EXPECT_EQ(windows_path_of("C:\\root\\", "Ubuntu", "/"), "C:\\root\\Ubuntu");
    // Backslash and colon are legal in Linux file names but have a meaning of their own in Windows
    // paths, so such names have no mapping.
    for (const auto* bad : {"home/ann", "/home/../etc", "/home/a\\b", "/home/a:b", "/home/./x"}) {
        EXPECT_EQ(windows_path_of("\\\\wsl$", "Ubuntu", bad), std::nullopt) << bad;
    }
    EXPECT_EQ(windows_path_of("\\\\wsl$", "-d", "/home"), std::nullopt);

    struct Case {
        const char* windows;
        const char* distro;
        const char* linux;
    };
    // The host matches in either case, both kinds of slash work, a trailing one is dropped, and a
    // bare distribution means "/".
    for (const auto& c : {Case{"\\\\wsl.localhost\\Ubuntu\\home\\ann\\work", "Ubuntu", "/home/ann/work"},
                          Case{"\\\\WSL.LOCALHOST\\Ubuntu\\", "Ubuntu", "/"},
                          Case{"//wsl$/Debian/srv/x/", "Debian", "/srv/x"}, Case{"\\\\wsl$\\Debian", "Debian", "/"}}) {
        const auto found = share_path_of(c.windows);
        ASSERT_TRUE(found) << c.windows;
        EXPECT_EQ(found->distro, c.distro);
        EXPECT_EQ(found->linux_path, c.linux);
    }
    for (const auto* other : {"C:\\work", "\\\\server\\share\\x", "\\\\wsl.localhost\\", "\\\\wsl$\\a b\\x",
                              "\\\\wsl.localhost\\Ubuntu\\home\\..\\etc"}) {
        EXPECT_EQ(share_path_of(other), std::nullopt) << other;
    }
    // The second argument names a folder that takes the share's place; its slashes needn't match
    // those of the path.
    const auto under_root = share_path_of("C:\\t\\root\\Ubuntu\\home\\ann", std::string_view("C:/t/root"));
    ASSERT_TRUE(under_root);
    EXPECT_EQ(under_root->linux_path, "/home/ann");
    // A root matches only up to a separator, so "root" doesn't claim "rootx".
    EXPECT_EQ(share_path_of("C:\\t\\rootx\\Ubuntu", std::string_view("C:\\t\\root")), std::nullopt);
}

TEST(WslPaths, ShownAsLinuxPaths) {
    EXPECT_EQ(display_path("/home/ann/.codex/config.toml", "/home/ann", "Ubuntu"),
              "~/.codex/config.toml (WSL: Ubuntu)");
    // The home is shortened only at a whole path component; "/home/annex" merely begins with the
    // same letters.
    EXPECT_EQ(display_path("/home/annex/x", "/home/ann", "Ubuntu"), "/home/annex/x (WSL: Ubuntu)");
    // With "/" as home every path would lie under it, so nothing is shortened.
    EXPECT_EQ(display_path("/root/x", "/", "Debian"), "/root/x (WSL: Debian)");
}

TEST(WslTarget, TargetArgument) {
    // Two layers: the outer result says whether the argument was valid, the inner optional holds
    // the distribution. Success without a name means Windows, which is also the default.
    EXPECT_EQ(*parse_target(std::nullopt), std::nullopt);
    EXPECT_EQ(*parse_target("windows"), std::nullopt);
    EXPECT_EQ(*parse_target("wsl:Ubuntu"), "Ubuntu");
    for (const auto* bad : {"wsl:", "wsl:-d", "Windows", "linux", "wsl:a b"}) {
        const auto parsed = parse_target(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_TRUE(parsed.error().message.starts_with("目标无效：")) << bad;
    }
}

} // namespace
} // namespace kelvor::tools::wsl
