#include "platform/command_line.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform/windows_paths.hpp"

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

    // Always, whatever the caller gave: command extensions on and delayed expansion off, so that the
    // user's registry settings (DelayedExpansion turns "!" in a folder name into a variable) cannot
    // change what the line means, and "/D", without which cmd.exe first runs the AutoRun command of
    // the registry, whose output (a "chcp 65001" prints a line) would be read as the script's own.
    line += " /E:ON /V:OFF /D";
    for (std::size_t i = 0; i < run_switch; ++i) {
        if (refused_for_cmd(args[i])) {
            return fail(std::string(refused_for_cmd_message));
        }
        const std::string lower = text::ascii_lower(args[i]);
        if (lower == "/d" || lower.starts_with("/e:") || lower.starts_with("/v:") || lower == "/s") {
            continue;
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

Invocation through_interpreter(std::string_view program, const std::vector<std::string>& args,
                               std::string_view interpreter) {
    if (!windows_paths::is_batch_script(program)) {
        return {std::string(program), args};
    }
    Invocation invocation{std::string(interpreter), {"/C", std::string(program)}};
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    return invocation;
}

Result<std::string> build_for(std::string_view program, const std::vector<std::string>& args,
                              std::string_view interpreter) {
    const auto invocation = through_interpreter(program, args, interpreter);
    return build(invocation.program, invocation.args);
}

} // namespace kelvor::platform::command_line
