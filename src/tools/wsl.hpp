#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// What the program reads from and writes for the Linux distributions of Windows' subsystem for Linux:
// the distribution lists wsl.exe prints, the report of the probe run inside a distribution, and the
// mapping between Linux paths and the Windows file share that reaches them. Nothing here runs a
// program, so all of it is checked on every system.
namespace kelvor::tools::wsl {

// The command-line tools looked for inside a distribution, in catalogue order: the five that can be
// configured there.
inline constexpr std::array<std::string_view, 5> probed_tools{"codex", "claude", "grok", "opencode", "pi"};

// wsl.exe writes its own messages and lists in UTF-16LE, with or without a byte-order mark; with
// WSL_UTF8=1 set it writes UTF-8. The text as UTF-8, NULs dropped; nothing when it is neither.
std::optional<std::string> decode_output(std::string_view bytes);

// A distribution name as wsl.exe gives it and as this program accepts it from anyone: 1 to 64
// characters of ASCII letters, digits, ".", "_" and "-", not starting with "-" (it would read as an
// option) and neither "." nor ".." (it is a folder name on the file share).
bool valid_distro_name(std::string_view name);

// The names of "wsl.exe --list --quiet", one a line. Blank lines are skipped; any other line that is no
// valid name makes the whole list unreadable, so that a message printed instead of the list is never
// taken for names.
Result<std::vector<std::string>> parse_quiet_list(std::string_view text);

// The default distribution in "wsl.exe --list --verbose": the name on the line marked "*". The
// header line is localised, so only the marked line is read.
std::optional<std::string> parse_verbose_default(std::string_view text);

// The probe run as `sh -lc <probe_script>` inside a distribution. A login shell, so that the user's
// PATH (nvm, fnm, ~/.local/bin) is the one the tools are started with. It takes no text from anyone.
// It prints a start line, the home folder, one line per probed tool and an end line; fields are
// separated by tabs, which the probe strips from versions.
inline constexpr std::string_view probe_script =
    "printf 'kelvor-wsl-probe 1\\n'; printf 'home\\t%s\\n' \"$HOME\"; "
    "for t in codex claude grok opencode pi; do "
    "p=$(command -v \"$t\" 2>/dev/null); "
    "case \"$p\" in "
    "/*) v=$(\"$p\" --version </dev/null 2>/dev/null | tr -d '\\t\\r' | grep -v '^[[:space:]]*$' | head -n 1); "
    "[ -n \"$v\" ] || v=$(\"$p\" --version </dev/null 2>&1 >/dev/null | tr -d '\\t\\r' | grep -v '^[[:space:]]*$' "
    "| head -n 1); "
    "printf 'tool\\t%s\\t1\\t%s\\t%s\\n' \"$t\" \"$p\" \"$v\";; "
    "*) printf 'tool\\t%s\\t0\\t\\t\\n' \"$t\";; "
    "esac; done; printf 'end\\n'";

// The first line of the probe's report; what a login shell prints before it (a greeting from the
// user's profile) is passed over.
inline constexpr std::string_view probe_start_line = "kelvor-wsl-probe 1";

struct ProbedTool {
    std::string id;
    bool present = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
};

struct ProbeReport {
    // The user's home, an absolute Linux path.
    std::string home;
    // One entry per probed tool, in the order of probed_tools.
    std::vector<ProbedTool> tools;
};

// Reads the report strictly: the start line, "home", exactly one line per probed tool in order, and
// "end". A present tool needs an absolute path; a version is cut like the local probe's. Anything
// else makes the report unreadable ("WSL 探测结果无法解析").
Result<ProbeReport> parse_probe_report(std::string_view text);

// Whether a Linux path can be reached through the file share: absolute, without "." or ".."
// components, NUL, backslash or a character Windows file names cannot hold.
bool valid_linux_path(std::string_view path);

// The Windows path of a Linux path on the share: `share_root` (such as "\\\\wsl.localhost"), the
// distribution, and the path's components joined by "\\". Nothing when the name or the path is
// invalid.
std::optional<std::string> windows_path_of(std::string_view share_root, std::string_view distro,
                                           std::string_view linux_path);

struct SharePath {
    std::string distro;
    // Absolute, "/" for the distribution's root.
    std::string linux_path;
};

// The distribution and Linux path of a folder on the share: "\\\\wsl.localhost\\<distro>\\…" or the
// older "\\\\wsl$\\<distro>\\…" (the host without regard to case, "/" or "\\" as separators), or, when
// `test_root` is given, "<test_root>\\<distro>\\…". Nothing for any other path.
std::optional<SharePath> share_path_of(std::string_view windows_path,
                                       std::optional<std::string_view> test_root = std::nullopt);

// A Linux path as the user is shown it: below the home with "~", and the distribution after it, as
// in "~/.codex/config.toml (WSL: Ubuntu)".
std::string display_path(std::string_view linux_path, std::string_view home, std::string_view distro);

// The target of a command: "windows" (or none) for this system's own tools, "wsl:<distro>" for a
// distribution. Nothing for the Windows side; "目标无效：{}" for anything that is neither.
Result<std::optional<std::string>> parse_target(std::optional<std::string_view> target);

} // namespace kelvor::tools::wsl
