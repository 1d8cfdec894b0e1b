#include "platform/command_line.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kelvor::platform::command_line {

namespace {

constexpr std::string_view refused_for_cmd_message = "路径或参数含有 cmd.exe 无法安全传递的字符（%、双引号或换行）";

bool needs_quotes(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Characters that cmd.exe would act on outside quotes; inside quotes they are plain text.
bool has_cmd_specials(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t&|<>()^,;=!'`") != std::string_view::npos;
}

bool refused_for_cmd(std::string_view arg) {
    return arg.find_first_of(std::string_view("%\"\r\n\0", 5)) != std::string_view::npos;
}

// Quoted for the program behind the script: the C runtime's rules, except that there are no quotes
// inside to escape (they are refused before).
std::string quote_for_cmd(std::string_view arg, bool always) {
    if (!always && !has_cmd_specials(arg)) {
        return std::string(arg);
    }
    std::string quoted = "\"";
    quoted += arg;
    // Backslashes before the closing quote would escape it for the C runtime.
    std::size_t trailing = 0;
    for (auto it = arg.rbegin(); it != arg.rend() && *it == '\\'; ++it) {
        ++trailing;
    }
    quoted.append(trailing, '\\');
    quoted += '"';
    return quoted;
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.find_last_of("\\/:");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string quote_argument(std::string_view arg) {
    if (!needs_quotes(arg)) {
        return std::string(arg);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

bool is_command_interpreter(std::string_view program) {
    const std::string name = text::ascii_lower(file_name(program));
    return name == "cmd.exe" || name == "cmd";
}

Result<std::string> build(std::string_view program, const std::vector<std::string>& args) {
    std::string line = "\"" + std::string(program) + "\"";

    // Switches of cmd.exe up to "/C"; the script and its arguments follow.
    std::size_t run_switch = args.size();
    if (is_command_interpreter(program)) {
        for (std::size_t i = 0; i < args.size() && args[i].starts_with('/'); ++i) {
            if (text::equals_ignore_ascii_case(args[i], "/C")) {
                run_switch = i;
                break;
            }
        }
    }
    if (run_switch >= args.size() || run_switch + 1 >= args.size()) {
        for (const auto& arg : args) {
            line += ' ';
            line += quote_argument(arg);
        }
        return line;
    }

    // "/D" always: without it cmd.exe first runs the AutoRun command of the registry, whose output
    // (a "chcp 65001" prints a line) would be read as the script's own.
    const bool has_d = std::any_of(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(run_switch),
                                   [](const std::string& arg) { return text::equals_ignore_ascii_case(arg, "/D"); });
    if (!has_d) {
        line += " /D";
    }
    for (std::size_t i = 0; i < run_switch; ++i) {
        if (refused_for_cmd(args[i])) {
            return fail(std::string(refused_for_cmd_message));
        }
        line += ' ';
        line += args[i];
    }
    std::string inner;
    for (std::size_t i = run_switch + 1; i < args.size(); ++i) {
        if (refused_for_cmd(args[i])) {
            return fail(std::string(refused_for_cmd_message));
        }
        if (!inner.empty()) {
            inner += ' ';
        }
        inner += quote_for_cmd(args[i], i == run_switch + 1);
    }
    line += " /S /C \"" + inner + "\"";
    return line;
}

} // namespace kelvor::platform::command_line
