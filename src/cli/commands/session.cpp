/*
 * Manages the account session from the command line and wraps a command runner so that an expired
 * session can be renewed in passing. The handlers do their work through `ctx.run`
 * (`login_with_token`, `logout_local`, `restore_session`) and only format the answer. A profile
 * passes through `mask_key_strings` before it is printed as JSON, and its text fields through
 * `printable` before they reach the terminal. Notes and hints go to `ctx.io.err`, which keeps
 * `ctx.io.out` parseable under `--json`.
 */
#include <algorithm>
#include <iterator>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "platform/session_storage.hpp"

// Signing in and out: login, logout and whoami, and the one renewal of a refused session.
namespace kelvor::cli::commands {

namespace {

// Either sign is enough: an error without a 401 status still counts when its message ends in the
// HTTP 401 suffix.
bool refused_token(const Error& error) {
    return error.status == 401 || error.message.ends_with("（HTTP 401）");
}

// The commands that send the session's access token to the account API.
bool account_command(std::string_view command) {
    // Names are compared whole. A command missing from this list gets its 401 back unchanged, with
    // no renewal and no second attempt.
    static constexpr std::string_view names[] = {"get_overview",   "list_api_keys",  "create_api_key",
                                                 "update_api_key", "delete_api_key", "check_tool_setups",
                                                 "tools_using_key"};
    return std::ranges::find(names, command) != std::end(names);
}

} // namespace

// The returned runner holds `run` by reference, so the caller must keep `run` alive for as long as
// the result is used. Inside, `run` is called directly and not through the wrapper, so a refused
// retry cannot start another renewal.
CommandRunner with_one_refresh(const CommandRunner& run) {
    return [&run](std::string_view command, Json args) -> Result<Json> {
        // `args` is not moved here because the retry below may need it again.
        auto answer = run(command, args);
        if (answer || !account_command(command) || !refused_token(answer.error())) {
            return answer;
        }
        // A restore can succeed with null, meaning that no session is stored, so only an object
        // leads to the retry.
        if (auto profile = run("restore_session", Json::object()); profile && profile->is_object()) {
            answer = run(command, std::move(args));
            // If the retry fails for another reason, say with status 500, that error is returned
            // as it is. Only a second refusal goes on to the login advice.
            if (answer || !refused_token(answer.error())) {
                return answer;
            }
        }
        // Reached when the renewal failed or the retry was refused as well. The status stays 401,
        // so callers can still recognise the refusal.
        return fail(answer.error().message + "；运行 kelvor login 重新登录", 401);
    };
}

namespace {

// A keyring that is locked or out of reach keeps the session; it is not a sign-out. (A refused
// session file says what to do about it itself.)
void keyring_hint(Context& ctx, const std::string& message) {
    // Works on the wording of the message: the prefix has to match exactly, and a mention of the
    // session file turns the hint off.
    if (message.starts_with("读取会话失败：") && message.find("会话文件") == std::string::npos) {
        ctx.io.err << "系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后请重试\n";
    }
}

int login(Context& ctx, const ParsedOptions& options) {
    if (!options.has("token-stdin")) {
        return usage_error(ctx, "令牌只从标准输入读取，请使用 --token-stdin", "login");
    }
    const bool insecure_storage = options.has("insecure-storage");
    if (insecure_storage) {
        // Asked before the token is read, so that a system without the file refuses before any prompt.
        if (auto allowed = ctx.storage.allow_file(); !allowed) {
            return usage_error(ctx, allowed.error().message, "login");
        }
    }
    const std::string token = read_secret(ctx, "请输入令牌：");
    auto profile = ctx.run("login_with_token", Json{{"token", token}});
    if (!profile) {
        return failure(ctx, profile.error().message);
    }
    // Three layers are tested in turn: the lookup succeeded, a location exists, and that location
    // is the file. The warning is left out if one of them fails.
    if (insecure_storage) {
        // The switch only permits the file; whether it was used depends on the keyring being there.
        if (auto place = ctx.storage.location(); place && *place && (*place)->in_file) {
            ctx.io.err << "注意：" << platform::system_store_label() << "不可用，会话未加密，保存在 "
                       << format::printable((*place)->text) << "（仅本人可读写）\n";
        }
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*profile));
    } else {
        ctx.io.out << "已登录：" << format::printable(format::account_name(*profile)) << "（"
                   << format::printable(format::account_detail(*profile)) << "）\n";
    }
    return exit_ok;
}

int logout(Context& ctx, const ParsedOptions&) {
    auto done = ctx.run("logout_local", Json::object());
    if (!done) {
        return failure(ctx, done.error().message);
    }
    // Null stands for success without data, so a script still reads one JSON value.
    if (ctx.json) {
        print_json(ctx, nullptr);
    } else {
        ctx.io.out << "已退出登录\n";
    }
    return exit_ok;
}

int whoami(Context& ctx, const ParsedOptions&) {
    auto profile = ctx.run("restore_session", Json::object());
    if (!profile) {
        // The status is kept so that the hint can follow the error report and the command still
        // returns the failure.
        const int status = failure(ctx, profile.error().message);
        keyring_hint(ctx, profile.error().message);
        return status;
    }
    // A successful restore without a profile means signed out, which this command reports as a
    // failure.
    if (profile->is_null()) {
        return failure(ctx, "尚未登录");
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*profile));
        return exit_ok;
    }
    ctx.io.out << format::printable(format::account_name(*profile)) << '\n'
               << format::printable(format::account_detail(*profile)) << '\n';
    // `overview_figures` reads a whole overview, so the bare profile is wrapped under `profile`
    // and only the balance is used.
    const auto balance = format::overview_figures(Json{{"profile", *profile}}).balance;
    ctx.io.out << "账户余额  " << balance << '\n';
    return exit_ok;
}

} // namespace

// One positional is the subcommand's own word, so these three take no operands. `options` names
// are written without dashes while `option_help` shows them with dashes; the completion scripts
// match the two to find descriptions.
std::vector<Subcommand> session_subcommands() {
    return {
        {.name = "login",
         .synopsis = "kelvor login --token-stdin [--insecure-storage]",
         .summary = "用令牌登录 KELVOR 账户",
         .help = "用令牌登录 KELVOR 账户。令牌从标准输入读取（在终端中输入时不回显），不会出现在命令行里。\n"
                 "会话保存在系统密钥服务中。\n",
         .option_help =
             {{"--token-stdin", "从标准输入读取令牌"},
              {"--insecure-storage",
               "系统密钥服务（Windows 上为凭据管理器）不可用时（例如通过 SSH 登录），把会话以未加密形式保存到仅本人"
               "可读写的文件 ~/.config/kelvor-toolbox/session.json（Windows 上为 %LOCALAPPDATA%\\KELVOR "
               "Toolbox\\session.json）"}},
         .options = {{"token-stdin"}, {"insecure-storage"}},
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = login},
        {.name = "logout",
         .synopsis = "kelvor logout",
         .summary = "退出登录",
         .help = "退出登录：从系统密钥服务和会话文件中删除本机保存的会话。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = logout},
        {.name = "whoami",
         .synopsis = "kelvor whoami",
         .summary = "显示当前账户",
         .help = "恢复会话并显示当前账户。未登录时以状态 1 结束。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = whoami},
    };
}

} // namespace kelvor::cli::commands
