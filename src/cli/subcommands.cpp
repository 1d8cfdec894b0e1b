/*
 * Turns the words of a command line into one handler call and prints what comes back.
 * run_subcommand picks an entry of the static table, parses the remaining words against its
 * options, bundles the streams, the command runner and the session storage into a Context and
 * calls the entry's handler. Handlers check their arguments first, then send named commands with
 * JSON arguments through ctx.run and write results to standard output and prompts to standard
 * error; what they return is the exit status. The same table feeds the help texts and the
 * suggestions for mistyped words.
 */
#include "cli/subcommands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "cli/completion.hpp"
#include "cli/format.hpp"
#include "cli/options.hpp"
#include "cli/progress.hpp"
#include "cli/wsl_targets.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/terminal.hpp"
#include "relay/api_keys.hpp"
#include "shell/command_table.hpp"
#include "shell/number_texts.hpp"
#include "toolconfig/adapters.hpp"
#include "tools/catalogue.hpp"
#include "tools/environment.hpp"
#include "tools/launch.hpp"

namespace kelvor::cli {

// What a handler works with during one call. The three references are borrowed from run_subcommand
// and its caller, so a Context must not outlive that call. `json` stays false until the options
// are parsed and the positionals counted; a usage error raised before that is plain text in either
// mode.
struct Context {
    const Io& io;
    const CommandRunner& run;
    const SessionStorage& storage;
    bool json = false;
};

namespace {

// ---- shared steps -------------------------------------------------------------------------------

// Messages may quote what the user typed or what the machine answered; they reach the terminal
// cleaned, as the commands' own failures do. A usage message is always one line.
int usage_error(Context& ctx, const std::string& message, std::string_view subcommand) {
    // The message is cut to one line of bounded length and followed by the subcommand whose --help
    // explains it. The status is exit_usage, which lets a script tell a wrong call from a command
    // that was tried and failed.
    ctx.io.err << text::clean_outside_text(message, text::message_max_chars) << '\n'
               << "详见 kelvor " << subcommand << " --help\n";
    return exit_usage;
}

// Returns the status so that a handler can end with `return failure(...)`. Nothing goes to
// standard output here, so with --json a failed call leaves no half document behind.
int failure(Context& ctx, const std::string& message) {
    ctx.io.err << text::clean_message(message) << '\n';
    return exit_failure;
}

void print_json(Context& ctx, const Json& value) {
    ctx.io.out << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// A secret from standard input: on a terminal one line typed at a prompt without echo, otherwise all
// of the input. Surrounding white space (the line break of `echo`) is dropped.
std::string read_secret(Context& ctx, std::string_view prompt) {
    std::string secret;
    if (ctx.io.input_is_terminal) {
        // The prompt goes to standard error, so standard output can be redirected without catching
        // it. It is flushed because the next step blocks on input.
        ctx.io.err << prompt << std::flush;
        {
            // The inner scope ends the hidden input as soon as the line is read, before anything
            // else is printed. The line break the user typed was not echoed either, so one is
            // written after the scope.
            platform::HiddenInput hidden;
            std::getline(ctx.io.in, secret);
        }
        ctx.io.err << '\n';
    } else {
        // Piped input is taken up to its end, not just its first line: inner line breaks stay part
        // of the secret and are not taken as an end.
        secret.assign(std::istreambuf_iterator<char>(ctx.io.in), std::istreambuf_iterator<char>());
    }
    // Bytes that are not valid UTF-8 are handed on exactly as read; trim runs on valid text only.
    if (text::invalid_utf8_position(secret)) {
        return secret;
    }
    return std::string(text::trim(secret));
}

// Strict decimal reading: signs, spaces and an empty text give nothing. The limit of ten
// characters keeps stoull from overflowing, since 9999999999 still fits 64 bits; the comparison
// then cuts to 32 bits, so 4294967295 is taken and 4294967296 is not. Eleven digits are refused
// even when the first ones are zeros.
std::optional<std::uint32_t> parse_u32(const std::string& text) {
    if (text.empty() || text.size() > 10 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto value = std::stoull(text);
    return value <= 0xFFFFFFFFull ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
}

// The display name of a tool for messages. An id the catalogue does not know is returned
// unchanged, so the caller has something to print in both cases and must clean it if it came from
// the user.
std::string tool_name(std::string_view tool_id) {
    const auto* tool = tools::find_tool(tool_id);
    return tool != nullptr ? std::string(tool->name) : std::string(tool_id);
}

// The outcome of configuring, installing or uninstalling, as the app's success banner words it.
void print_outcome(Context& ctx, const Json& outcome) {
    // With --json the outcome is printed whole and the wording below is skipped; callers that
    // print text of their own around this must therefore have dealt with --json before.
    if (ctx.json) {
        print_json(ctx, outcome);
        return;
    }
    // Builds one line from the message and the changed files, such as "message：a.json、b.json".
    // Without changed files the colon is left out too. An entry that is not a string is shown as
    // its JSON text.
    std::string line = outcome.value("message", "");
    if (const auto files = outcome.find("changedFiles");
        files != outcome.end() && files->is_array() && !files->empty()) {
        line += "：";
        bool first = true;
        for (const auto& file : *files) {
            line += (first ? "" : "、") + (file.is_string() ? file.get<std::string>() : file.dump());
            first = false;
        }
    }
    ctx.io.out << format::printable(line) << '\n';
    // The type is checked because `details` may be present and null, as in the entries
    // configure_all builds for refused tools; only a string gets a line of its own.
    if (const auto details = outcome.find("details"); details != outcome.end() && details->is_string()) {
        ctx.io.out << format::printable(details->get<std::string>()) << '\n';
    }
}

// The account's key record with this id, looked up page by page within the listing's bounds; nothing
// when the account has no such key.
Result<std::optional<Json>> find_key_record(Context& ctx, const std::string& id) {
    // Three outcomes must be kept apart: an error when a page could not be fetched or a bound was
    // hit, an empty optional when the listing ended without the id, and the record. The callers
    // turn the empty optional into their own "not found" message.
    const relay::KeyPaging paging;
    std::size_t seen = 0;
    for (std::uint32_t page = 1;; ++page) {
        // The bounds are asked on both sides of the request: the page number before it is sent,
        // the number of records seen after it came back. Together they end the loop even if the
        // answers never run short.
        if (auto allowed = paging.before_page(page); !allowed) {
            return std::unexpected(allowed.error());
        }
        auto answer = ctx.run("list_api_keys", Json{{"page", page}, {"pageSize", relay::KeyPaging::page_size}});
        if (!answer) {
            return std::unexpected(answer.error());
        }
        // The records are pointers into `*answer`, which dies at the end of this round; that is
        // why a match is returned as a copy. Ids are compared as text, so `id` must be written the
        // way key_id_of gives it.
        const auto records = relay::extract_key_list(*answer);
        for (const Json* record : records) {
            if (record->is_object() && relay::key_id_of(*record, relay::key_record_id_names) == id) {
                return std::optional<Json>(*record);
            }
        }
        seen += records.size();
        if (auto allowed = relay::KeyPaging::after_page(seen); !allowed) {
            return std::unexpected(allowed.error());
        }
        // A page with fewer records than asked for is the last one. When the number of keys is an
        // exact multiple of the page size, one more request is made and its empty page ends the
        // search.
        if (records.size() < relay::KeyPaging::page_size) {
            return std::optional<Json>();
        }
    }
}

// The key string of one of the account's keys, looked up by id in the key list, so that it never
// passes through the command line or the terminal.
Result<std::string> key_from_account(Context& ctx, const std::string& id) {
    // Three different refusals follow the lookup, each with its own message: no such key, a
    // disabled key, and a record without a key string. The key is handed back in memory only and
    // is not printed here.
    auto found = find_key_record(ctx, id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return fail("未找到密钥 " + id);
    }
    const Json& record = **found;
    // The test compares the display text of format::key_status, so rewording that status there
    // would silently switch this check off. Other statuses pass and are left to the connection
    // test.
    if (format::key_status(record) == "已停用") {
        return fail("密钥 " + id + " 已停用，请先运行 kelvor keys enable " + id);
    }
    std::string key = relay::key_string(record);
    if (key.empty()) {
        return fail("密钥 " + id + " 没有可用的密钥字符串");
    }
    return key;
}

// True when exactly one way of giving the API key was chosen.
bool one_key_source(const ParsedOptions& options) {
    // The two booleans differ only when one option is given and the other is not; both together
    // and neither one give false. Callers ask this before chosen_key, which would otherwise read
    // standard input when no source was named.
    return options.has("key-stdin") != options.has("key-id");
}

// The API key of `test` and `configure`: from standard input or from the account by id.
Result<std::string> chosen_key(Context& ctx, const ParsedOptions& options) {
    // With --key-id standard input is left untouched, so no prompt appears and configure can still
    // use the terminal for its question about administrator rights.
    if (const auto id = options.value("key-id")) {
        return key_from_account(ctx, *id);
    }
    return read_secret(ctx, "请输入 API Key：");
}

// ---- session ------------------------------------------------------------------------------------

bool refused_token(const Error& error) {
    // A refusal is recognised by the status or, for errors that carry it only in their text, by
    // the end of the message. with_one_refresh uses this to decide whether renewing the session
    // can help.
    return error.status == 401 || error.message.ends_with("（HTTP 401）");
}

// The commands that send the session's access token to the account API.
bool account_command(std::string_view command) {
    // The list decides which commands with_one_refresh may send twice. A command missing here is
    // passed through once with its answer unchanged, even on a 401; test_tool_connection is such a
    // case, since its key is the one given with the call.
    static constexpr std::string_view names[] = {"get_overview",   "list_api_keys",  "create_api_key",
                                                 "update_api_key", "delete_api_key", "check_tool_setups",
                                                 "tools_using_key"};
    return std::ranges::find(names, command) != std::end(names);
}

// An account call whose token the relay refuses renews the session once, as the app does:
// restore_session refreshes it (or clears it when the refresh is refused too), and the call is sent
// again only when that gave a profile. A refusal that stays says how to get back in.
CommandRunner with_one_refresh(const CommandRunner& run) {
    // The returned runner keeps a reference to `run`, which must outlive it. The first call gets a
    // copy of the arguments because they may be needed again; the second call can take them by
    // move.
    return [&run](std::string_view command, Json args) -> Result<Json> {
        auto answer = run(command, args);
        if (answer || !account_command(command) || !refused_token(answer.error())) {
            return answer;
        }
        // The retry needs a profile object. A null profile or a failed restore_session skips it,
        // and the first refusal is reported. If the second call fails for another reason than a
        // refused token, that error is returned as it is, without the advice to sign in.
        if (auto profile = run("restore_session", Json::object()); profile && profile->is_object()) {
            answer = run(command, std::move(args));
            if (answer || !refused_token(answer.error())) {
                return answer;
            }
        }
        // The new error keeps status 401 while its message gains the advice, so code that looks at
        // the status still sees a refused token.
        return fail(answer.error().message + "；运行 kelvor login 重新登录", 401);
    };
}

// A keyring that is locked or out of reach keeps the session; it is not a sign-out. (A refused
// session file says what to do about it itself.)
void keyring_hint(Context& ctx, const std::string& message) {
    // The case is chosen by the text of the message: it must start with the "reading the session
    // failed" words and must not mention the session file. whoami calls this after printing the
    // error itself, so the hint reads as a second line.
    if (message.starts_with("读取会话失败：") && message.find("会话文件") == std::string::npos) {
        ctx.io.err << "系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后请重试\n";
    }
}

// Signs in with a token. The order matters: the switch that names the source is required first,
// then the permission for the file, then the token is read, and login_with_token comes last. A
// refused option thus costs the user no typing.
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
    // The token travels as a JSON argument of the command and is not printed. An error of this
    // call is the last that can fail the login; what follows only reports.
    auto profile = ctx.run("login_with_token", Json{{"token", token}});
    if (!profile) {
        return failure(ctx, profile.error().message);
    }
    if (insecure_storage) {
        // The switch only permits the file; whether it was used depends on the keyring being there.
        if (auto place = ctx.storage.location(); place && *place && (*place)->in_file) {
            ctx.io.err << "注意：" << platform::system_store_label() << "不可用，会话未加密，保存在 "
                       << format::printable((*place)->text) << "（仅本人可读写）\n";
        }
    }
    if (ctx.json) {
        // The profile is printed after masking, so key strings it may carry do not reach a log
        // through --json.
        print_json(ctx, format::mask_key_strings(*profile));
    } else {
        ctx.io.out << "已登录：" << format::printable(format::account_name(*profile)) << "（"
                   << format::printable(format::account_detail(*profile)) << "）\n";
    }
    return exit_ok;
}

int logout(Context& ctx, const ParsedOptions&) {
    // Runs logout_local and words its success. There is no result to show, so --json prints null
    // and a script still gets one valid document.
    auto done = ctx.run("logout_local", Json::object());
    if (!done) {
        return failure(ctx, done.error().message);
    }
    if (ctx.json) {
        print_json(ctx, nullptr);
    } else {
        ctx.io.out << "已退出登录\n";
    }
    return exit_ok;
}

// Restores the session and shows whose it is. A null profile means nobody is signed in; that is a
// failure with exit_failure, so a script can use the exit status alone to ask whether there is a
// session.
int whoami(Context& ctx, const ParsedOptions&) {
    auto profile = ctx.run("restore_session", Json::object());
    if (!profile) {
        // The error is printed first and its status kept, so that the hint about the keyring can
        // follow it.
        const int status = failure(ctx, profile.error().message);
        keyring_hint(ctx, profile.error().message);
        return status;
    }
    if (profile->is_null()) {
        return failure(ctx, "尚未登录");
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*profile));
        return exit_ok;
    }
    ctx.io.out << format::printable(format::account_name(*profile)) << '\n'
               << format::printable(format::account_detail(*profile)) << '\n';
    // overview_figures reads an account overview, so the bare profile is wrapped in an object with
    // the key "profile" to get the balance formatted the same way as in `status`.
    const auto balance = format::overview_figures(Json{{"profile", *profile}}).balance;
    ctx.io.out << "账户余额  " << balance << '\n';
    return exit_ok;
}

// ---- overview -----------------------------------------------------------------------------------

std::vector<std::vector<std::string>> tool_rows(const Json& tools) {
    // One table row for each tool object in the answer; entries that are not objects are skipped.
    // The cells follow the order of the headings in `status`: name, id, state, version, path.
    std::vector<std::vector<std::string>> rows;
    for (const Json* tool : format::extract_list(tools)) {
        if (!tool->is_object()) {
            continue;
        }
        // Missing and null fields alike become "-", which keeps the number of cells in a row equal
        // to the number of headings.
        const auto text = [&](const char* key) {
            const auto found = tool->find(key);
            return found != tool->end() && found->is_string() ? found->get<std::string>() : std::string("-");
        };
        // Off Windows an absent "claude-desktop" reads "仅适用于 Windows", while an absent "codex"
        // reads "未安装". A desktop app that is reported as installed is shown as installed on either
        // system.
        const bool installed = tool->value("installed", false);
        // The desktop apps exist only for Windows; elsewhere "未安装" would suggest installing them.
        const bool elsewhere =
            platform::host_os() != platform::HostOs::windows && text("id").ends_with("-desktop") && !installed;
        rows.push_back({text("name"), text("id"),
                        elsewhere   ? "仅适用于 Windows"
                        : installed ? "已安装"
                                    : "未安装",
                        text("version"), text("executablePath")});
    }
    return rows;
}

int status(Context& ctx, const ParsedOptions&) {
    // A Result must hold a value or an error from the start, so both begin as an empty failure
    // that is overwritten inside the block below. The block exists to end the spinner, whose
    // destructor erases its line, before anything is printed.
    Result<Json> overview = fail("");
    Result<Json> tools = fail("");
    {
        // Detection runs the tools' "--version" and takes a while; the account is asked meanwhile.
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测本机工具…");
        // The two commands overlap in time: the account is asked on a second thread while this one
        // detects tools. The runner must therefore bear two calls at once. get() waits for the
        // account's answer, and the future's destructor would wait as well if the detection threw.
        auto account = std::async(std::launch::async, [&ctx] { return ctx.run("get_overview", Json::object()); });
        tools = ctx.run("get_tool_statuses", Json::object());
        overview = account.get();
    }
    // Where the session is kept; a failure to tell is already the overview's failure.
    std::optional<std::string> place;
    // The place is looked up only after a successful overview. With no overview `place` stays
    // empty, which gives null in JSON and no row in the table.
    if (overview) {
        if (auto found = ctx.storage.location(); found && *found) {
            place = (*found)->text;
        }
    }
    if (ctx.json) {
        // The three keys are present in the object even when a part failed; the failed part is
        // null. The reasons go to standard error further down, so the JSON stays readable by a
        // script.
        print_json(ctx, Json{{"overview", overview ? format::mask_key_strings(*overview) : Json(nullptr)},
                             {"sessionLocation", place ? Json(*place) : Json(nullptr)},
                             {"tools", tools ? *tools : Json(nullptr)}});
    } else {
        if (overview) {
            const auto figures = format::overview_figures(*overview);
            std::vector<std::vector<std::string>> lines{{"账户余额", figures.balance},
                                                        {"API 密钥", figures.key_count},
                                                        {"今日消费", figures.today_cost},
                                                        {"请求数", figures.requests}};
            if (place) {
                lines.push_back({"会话位置", format::printable(*place)});
            }
            if (ctx.io.output_is_terminal) {
                // The terminal form has a heading line, blank here because both titles are empty;
                // it is cut off up to the first line break. Were there no line break, find would
                // give npos, npos + 1 wraps to 0 and the whole text would be kept.
                std::string table = format::table({"", ""}, lines, true);
                ctx.io.out << table.substr(table.find('\n') + 1) << '\n';
            } else {
                ctx.io.out << format::table({"", ""}, lines, false);
            }
        }
        if (tools) {
            ctx.io.out << format::table({"工具", "ID", "状态", "版本", "路径"}, tool_rows(*tools),
                                        ctx.io.output_is_terminal);
        }
    }
    // Both parts are reported on their own, the overview's error first, after the results that did
    // arrive. One failure does not hide the other part.
    for (const auto* result : {&overview, &tools}) {
        if (!*result) {
            ctx.io.err << text::clean_message(result->error().message) << '\n';
        }
    }
    // The sign-in advice hangs on the exact text of the error. Other failures, such as a network
    // error, get no such line.
    if (!overview && overview.error().message == "尚未登录") {
        ctx.io.err << "登录：kelvor login --token-stdin（令牌从标准输入读取）\n";
    }
    // Success needs both parts; a shown tool table with a failed overview still ends with
    // exit_failure.
    return overview && tools ? exit_ok : exit_failure;
}

// ---- keys ---------------------------------------------------------------------------------------

int keys_list(Context& ctx, const ParsedOptions& options) {
    // Only options that were given are put into the arguments; for the others the command applies
    // its own defaults.
    Json args = Json::object();
    // Each pair maps the option's spelling to the argument's name, "page-size" to "pageSize".
    // parse_u32 checks the form alone: 0 or a very large page size passes here and is left to the
    // command to judge.
    for (const auto& [option, key] : {std::pair{"page", "page"}, std::pair{"page-size", "pageSize"}}) {
        if (const auto value = options.value(option)) {
            const auto number = parse_u32(*value);
            if (!number) {
                return usage_error(ctx, std::string("--") + option + " 必须是非负整数", "keys list");
            }
            args[key] = *number;
        }
    }
    auto answer = ctx.run("list_api_keys", std::move(args));
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*answer));
        return exit_ok;
    }
    const auto keys = format::extract_list(*answer);
    // The key records carry a group id without its name; the names come with the account overview,
    // as in the interface. Without them the ids are shown, and the listing still succeeds.
    format::GroupNames groups;
    // A group text starting with "分组 " marks a key whose group is known by id only. The extra
    // get_overview call is made when at least one key needs it, and its failure is ignored:
    // `groups` stays empty and the ids are shown.
    if (std::ranges::any_of(keys, [](const Json* key) { return format::key_group(*key).starts_with("分组 "); })) {
        if (auto overview = ctx.run("get_overview", Json::object())) {
            groups = format::group_names(*overview);
        }
    }
    std::vector<std::vector<std::string>> rows;
    for (const Json* key : keys) {
        if (!key->is_object()) {
            continue;
        }
        // The usage is optional: a record without one shows the no-data mark instead of a zero
        // amount, which would read as a real figure. The key string passes through mask_key on its
        // way into the row.
        const auto usage = format::key_usage(*key);
        rows.push_back({relay::key_id_of(*key, relay::key_record_id_names).value_or("-"), format::key_name(*key),
                        relay::mask_key(relay::key_string(*key)), format::key_group(*key, groups),
                        format::key_quota(*key), usage ? format::usd(*usage) : std::string(format::no_data),
                        format::key_status(*key)});
    }
    // With no rows the sentence goes to a terminal's standard output, but to standard error when
    // the output is piped. A script then reads empty output instead of a sentence it could mistake
    // for a row.
    if (rows.empty()) {
        (ctx.io.output_is_terminal ? ctx.io.out : ctx.io.err) << "该账户还没有 API 密钥\n";
        return exit_ok;
    }
    ctx.io.out << format::table({"ID", "名称", "密钥", "分组", "额度", "使用量", "状态"}, rows,
                                ctx.io.output_is_terminal);
    return exit_ok;
}

// The account's groups by id, in the order of their ids (numbers by value).
std::vector<std::pair<std::string, std::string>> sorted_groups(const format::GroupNames& names) {
    // Sorting by length first and by text second gives numeric order for digits without leading
    // zeros: "9" comes before "10", where plain text order would put "10" first. No conversion is
    // needed, so ids that are not numbers can be sorted by the same rule.
    std::vector<std::pair<std::string, std::string>> groups(names.begin(), names.end());
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    return groups;
}

// An id as the relay writes it: digits as a number.
Json group_id_json(const std::string& id) {
    // Both tests must hold before the id becomes a JSON number: it consists of digits and
    // numeric_key_id can read it. Anything else stays a string, so no id is lost or altered by the
    // conversion.
    const auto numeric = relay::numeric_key_id(id);
    return numeric && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }) ? Json(*numeric) : Json(id);
}

// The id of the account's group with this name (letters compared without regard to ASCII case).
Result<Json> group_named(Context& ctx, const std::string& name) {
    // Needs a call to get_overview, because the groups' names come with it. An error of that call
    // is handed up and is not confused with an unknown group.
    auto overview = ctx.run("get_overview", Json::object());
    if (!overview) {
        return std::unexpected(overview.error());
    }
    const auto groups = sorted_groups(format::group_names(*overview));
    // The typed name is trimmed and lowered, the account's names are only lowered: " VIP " finds a
    // group called "Vip". When two names are equal this way, the one that sorted_groups puts first
    // wins.
    const std::string wanted = text::ascii_lower(text::trim(name));
    std::string known;
    for (const auto& [id, group] : groups) {
        if (text::ascii_lower(group) == wanted) {
            return group_id_json(id);
        }
        // The names passed on the way are collected for the message in case none matches; on a
        // match the list is simply dropped.
        known += (known.empty() ? "" : "、") + group;
    }
    return fail("未找到分组“" + format::printable(name) + "”" +
                (known.empty() ? std::string("，该账户没有分组") : "；可用分组：" + known + "（kelvor groups）"));
}

// Lists the groups in the order of their ids. In JSON an id of digits is written as a number, the
// same form keys_create sends as group_id.
int groups_list(Context& ctx, const ParsedOptions&) {
    auto overview = ctx.run("get_overview", Json::object());
    if (!overview) {
        return failure(ctx, overview.error().message);
    }
    const auto groups = sorted_groups(format::group_names(*overview));
    if (ctx.json) {
        Json list = Json::array();
        for (const auto& [id, name] : groups) {
            list.push_back(Json{{"id", group_id_json(id)}, {"name", name}});
        }
        print_json(ctx, list);
        return exit_ok;
    }
    if (groups.empty()) {
        (ctx.io.output_is_terminal ? ctx.io.out : ctx.io.err) << "该账户没有分组\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [id, name] : groups) {
        rows.push_back({format::printable(id), format::printable(name)});
    }
    ctx.io.out << format::table({"ID", "名称"}, rows, ctx.io.output_is_terminal);
    return exit_ok;
}

// Creates a key from --name, --group and --quota. The payload is completed before create_api_key
// runs, so a wrong option leaves the account unchanged. A malformed option is a usage error, while
// an unknown group name is a failure, because it takes a question to the account to find out.
int keys_create(Context& ctx, const ParsedOptions& options) {
    const auto name = options.value("name");
    // The UTF-8 check stands before trim and scalar_count, which then see valid text. The trimmed
    // form serves the test for blank names; the name is sent as it was typed.
    if (!name || text::invalid_utf8_position(*name) || text::trim(*name).empty()) {
        return usage_error(ctx, "请用 --name 给出密钥名称", "keys create");
    }
    // The limit counts characters, not bytes: 80 Chinese characters take 240 bytes in UTF-8 and
    // still pass.
    if (text::scalar_count(*name) > 80) {
        return usage_error(ctx, "密钥名称最多 80 个字符", "keys create");
    }
    Json payload{{"name", *name}};
    if (const auto group = options.value("group")) {
        if (group->empty()) {
            return usage_error(ctx, "--group 不能为空", "keys create");
        }
        // Group ids made of digits go to the relay as numbers, as the app sends them; anything else
        // names a group of the account.
        const auto numeric = relay::numeric_key_id(*group);
        const bool digits = std::ranges::all_of(*group, [](char c) { return c >= '0' && c <= '9'; });
        // Digits are taken as an id without asking the account, so a group whose name is made of
        // digits can be reached by its id but not by that name. Other texts cost one get_overview
        // call through group_named.
        if (digits && numeric) {
            payload["group_id"] = *numeric;
        } else {
            auto id = group_named(ctx, *group);
            if (!id) {
                return failure(ctx, id.error().message);
            }
            payload["group_id"] = std::move(*id);
        }
    }
    if (const auto quota = options.value("quota")) {
        // The option's text is turned into a number by the same helper the tables use. Blank text
        // is refused on its own, and so is a result that is not finite, since JSON has no way to
        // write NaN or infinity.
        const double amount = format::to_number(Json(*quota));
        if (text::trim(*quota).empty() || !std::isfinite(amount)) {
            return usage_error(ctx, "额度必须是数字（美元）", "keys create");
        }
        // No quota, or one of zero or less, means no limit.
        if (amount > 0) {
            payload["quota"] = amount;
        }
    }
    auto created = ctx.run("create_api_key", Json{{"payload", payload}});
    if (!created) {
        return failure(ctx, created.error().message);
    }
    if (ctx.json) {
        // The only place a full key is printed: right after it was made.
        print_json(ctx, *created);
        return exit_ok;
    }
    // The key was created even if the answer holds no key string, so this case is reported as
    // success, without a key to copy.
    const std::string key = relay::key_string(*created);
    if (key.empty()) {
        ctx.io.out << "API 密钥已创建\n";
        return exit_ok;
    }
    // Only the key itself goes to standard output, and the two notes to standard error: `kelvor
    // keys create --name x > file` stores the bare key while the person still reads the warning.
    ctx.io.err << "密钥已创建\n";
    ctx.io.out << format::printable(key) << '\n';
    ctx.io.err << "请立即复制。之后列表只显示掩码，完整密钥不会再次出现。\n";
    return exit_ok;
}

// The id after "keys enable", "keys disable" or "keys delete".
const std::string& key_id_text(const ParsedOptions& options) {
    // Index 2 follows from the positionals that run_subcommand builds: "keys", the action, the id.
    // The three entries ask for exactly three positionals, so at(2) does not throw for them.
    return options.positionals.at(2);
}

// The id as a number, or nothing when the text is not one. The callers then quote the original
// text through key_id_text, not the failed conversion.
std::optional<std::uint64_t> key_id_argument(const ParsedOptions& options) {
    return relay::numeric_key_id(key_id_text(options));
}

// Shared by `keys enable` and `keys disable`; `active` picks both the status sent and the
// subcommand named in a usage error.
int keys_set_status(Context& ctx, const ParsedOptions& options, bool active) {
    const auto id = key_id_argument(options);
    if (!id) {
        return usage_error(ctx, "密钥 ID 必须是非负整数：" + format::printable(key_id_text(options)),
                           active ? "keys enable" : "keys disable");
    }
    auto answer =
        ctx.run("update_api_key", Json{{"id", *id}, {"payload", {{"status", active ? "active" : "inactive"}}}});
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*answer));
    } else {
        // The line states the status that was asked for once the command succeeded; the answer
        // itself is shown with --json only.
        ctx.io.out << "密钥 " << *id << "：" << (active ? "使用中" : "已停用") << '\n';
    }
    return exit_ok;
}

// Thin wrappers give the table two handlers of the common signature, since an entry can hold no
// extra argument.
int keys_enable(Context& ctx, const ParsedOptions& options) {
    return keys_set_status(ctx, options, true);
}
int keys_disable(Context& ctx, const ParsedOptions& options) {
    return keys_set_status(ctx, options, false);
}

// The name of the account's key `id`, for a question about it; "未找到密钥 {id}" when there is none.
Result<std::string> key_name_of(Context& ctx, const std::string& id) {
    // A disabled key still has a name to show, so this uses find_key_record directly and not
    // key_from_account, which refuses such keys.
    auto found = find_key_record(ctx, id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return fail("未找到密钥 " + id);
    }
    return format::key_name(**found);
}

// Deletes a key after a confirmation. Without --yes the steps run from cheap to costly: the id's
// form, then whether a person can answer, then the name from the account, then the question. With
// --yes the name is not looked up and delete_api_key decides alone whether the id exists.
int keys_delete(Context& ctx, const ParsedOptions& options) {
    const auto id = key_id_argument(options);
    if (!id) {
        return usage_error(ctx, "密钥 ID 必须是非负整数：" + format::printable(key_id_text(options)), "keys delete");
    }
    if (!options.has("yes")) {
        // Deleting cannot be undone: a person confirms at the prompt, a script says so with --yes.
        if (!ctx.io.input_is_terminal) {
            return usage_error(ctx, "删除密钥需要确认：非交互运行时请加 --yes", "keys delete");
        }
        // The number is written back to text because find_key_record compares ids as text; this
        // drops whatever spelling the user chose for the same number.
        auto named = key_name_of(ctx, std::to_string(*id));
        if (!named) {
            return failure(ctx, named.error().message);
        }
        ctx.io.err << "确定删除密钥“" << format::printable(*named) << "”（ID " << *id << "）？该操作不可撤销。[y/N] "
                   << std::flush;
        // When the input ends, getline leaves `answer` empty, which counts as no. Only "y" and
        // "yes" in either letter case go on, and surrounding spaces are ignored.
        std::string answer;
        std::getline(ctx.io.in, answer);
        const std::string choice = text::ascii_lower(text::trim(answer));
        if (choice != "y" && choice != "yes") {
            // A cancelled deletion ends with exit_failure, so a calling script does not take it
            // for a deletion that took place.
            return failure(ctx, "已取消");
        }
    }
    auto answer = ctx.run("delete_api_key", Json{{"id", *id}});
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, format::mask_key_strings(*answer));
    } else {
        ctx.io.out << "已删除密钥 " << *id << '\n';
    }
    return exit_ok;
}

// ---- tools --------------------------------------------------------------------------------------

// The model the app starts its configure dialog with.
std::string default_model(std::string_view tool_id) {
    // The fallback of choose_model, used when the key lists it and nothing better is known. The
    // tools are told apart by id, and those without a case of their own share the last value. A
    // new default must belong to the family that model_of_family expects for the tool.
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return "claude-opus-5";
    }
    if (tool_id == "grok") {
        return "grok-4.6";
    }
    return "gpt-5.6";
}

// Tries a key with one tool and lists the models the answer names. The tool id is passed on
// unchecked, so an unknown one is refused by the command, after the key was read.
int test_connection(Context& ctx, const ParsedOptions& options) {
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "test");
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    auto answer = ctx.run("test_tool_connection", Json{{"toolId", options.positionals.at(1)}, {"apiKey", *key}});
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    ctx.io.out << format::printable(answer->value("message", "")) << '\n';
    // The models are optional in the answer: a missing list prints the message alone, and entries
    // that are not strings are skipped.
    if (const auto models = answer->find("models"); models != answer->end() && models->is_array()) {
        for (const auto& model : *models) {
            if (model.is_string()) {
                ctx.io.out << "  " << format::printable(model.get<std::string>()) << '\n';
            }
        }
    }
    return exit_ok;
}

// The candidate closest to a typed word, when it is within a slip of the fingers.
std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates);

// Which of the relay's models a tool can work with, by the family of its default model: Codex and the
// ChatGPT app speak OpenAI's protocol, Claude Code and the Claude app Claude's, Grok Build Grok's;
// OpenCode and Pi take any model the relay serves.
bool model_of_family(std::string_view tool_id, std::string_view model) {
    // The model is lowered first, so "GPT-5.6" counts like "gpt-5.6". The last OpenAI form needs
    // an "o" followed by a digit: "o3" belongs, "omni" and a bare "o" do not; the length test
    // guards the second index.
    const std::string lower = text::ascii_lower(model);
    if (tool_id == "codex" || tool_id == "chatgpt-desktop") {
        return lower.starts_with("gpt-") || lower.starts_with("codex") ||
               (lower.size() > 1 && lower[0] == 'o' && lower[1] >= '0' && lower[1] <= '9');
    }
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return lower.starts_with("claude-");
    }
    if (tool_id == "grok") {
        return lower.starts_with("grok-");
    }
    // For the remaining tools each model passes, so choose_model does not refuse them for a
    // missing family as long as the key lists something.
    return true;
}

// Names the family for the refusal in choose_model. "OpenAI" is the answer for whatever is neither
// Claude nor Grok; that is right there because tools open to any model never reach the refusal.
std::string family_name(std::string_view tool_id) {
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return "Claude";
    }
    return tool_id == "grok" ? "Grok" : "OpenAI";
}

// Claude Code and the Claude app pick their model themselves; their adapters write none.
bool writes_model(std::string_view tool_id) {
    // Decides two things in choose_model: whether the tool's current model is worth keeping, and
    // whether a change of it is reported as a replacement.
    return tool_id != "claude" && tool_id != "claude-desktop";
}

// Joins the models with "、" in the order the relay listed them, as the tail of a refusal, so the
// user can copy a valid name into --model.
std::string listed_models_text(const std::vector<std::string>& models) {
    std::string listed;
    for (const auto& model : models) {
        listed += (listed.empty() ? "" : "、") + model;
    }
    return "可用模型：" + listed;
}

// The model configure writes for one tool, or why it writes none. `skip` marks a key that serves no
// model of the tool's family at all, which `--all` passes over instead of failing.
struct ModelChoice {
    // Either `model` or `refusal` is filled; callers test the refusal and use the model only when
    // it is empty. choose_model builds refusals by position, so the order of these four fields is
    // part of its code.
    std::string model;
    std::string refusal;
    bool skip = false;
    std::optional<std::string> replaced; // the user's model that the chosen one replaces
};

// A model the key does not list is never written: the one asked for must be listed; without one the
// tool's current model is kept when listed, else its default is taken when listed, else none.
ModelChoice choose_model(std::string_view tool_id, const std::optional<std::string>& requested,
                         const std::optional<std::string>& current, const std::vector<std::string>& listed) {
    // Works on values alone and calls no command, so the rule can be followed from its arguments.
    // The refusals come first, then the choice, then the note on what it replaces. Say codex runs
    // "gpt-a": if the key lists "gpt-a", it stays; if it lists only "gpt-5.6", that is chosen and
    // `replaced` becomes "gpt-a".
    const auto is_listed = [&](std::string_view model) { return std::ranges::find(listed, model) != listed.end(); };
    ModelChoice choice;
    // The two refusals before the choice set `skip`, because the key has nothing to offer this
    // tool and no other --model would change that. The later ones leave it false: there the user
    // can pick a listed model.
    if (listed.empty()) {
        return {"", "此密钥没有可用的模型", true, std::nullopt};
    }
    if (!std::ranges::any_of(listed, [&](const std::string& model) { return model_of_family(tool_id, model); })) {
        return {"", "此密钥不提供 " + family_name(tool_id) + " 系列模型（" + listed_models_text(listed) + "）", true,
                std::nullopt};
    }
    const std::string fallback = default_model(tool_id);
    // An explicit request is trimmed and then matched letter for letter. If it is not listed there
    // is no quiet step back to the current model or the default. This holds for tools whose model
    // is not written, too.
    if (requested) {
        const std::string asked(text::trim(*requested));
        if (!is_listed(asked)) {
            return {"", "模型 " + asked + " 不在此密钥的可用列表中（" + listed_models_text(listed) + "）", false,
                    std::nullopt};
        }
        choice.model = asked;
    } else if (writes_model(tool_id) && current && is_listed(*current)) {
        choice.model = *current;
    } else if (is_listed(fallback)) {
        choice.model = fallback;
    } else if (!writes_model(tool_id)) {
        // The model is checked but not written: any of the family's will do.
        choice.model = *std::ranges::find_if(listed, [&](const std::string& m) { return model_of_family(tool_id, m); });
    } else {
        // The message names the current model as well when it differs from the default, since both
        // were tried and neither is listed. Otherwise naming the default is enough.
        const std::string missing = current && *current != fallback ? "当前模型 " + *current + " 和默认模型 " + fallback
                                                                    : "默认模型 " + fallback;
        return {"", "此密钥的可用列表中没有" + missing + "，请用 --model 选择（" + listed_models_text(listed) + "）",
                false, std::nullopt};
    }
    // Set only for a real change of a written model, whether it came from --model or from the
    // default. print_tool_result turns it into the "old → new" line.
    if (writes_model(tool_id) && current && *current != choice.model) {
        choice.replaced = *current;
    }
    return choice;
}

// The models the key may use, from one connection test; nothing is written when it fails.
Result<std::vector<std::string>> tested_models(Context& ctx, std::string_view tool_id, const std::string& key) {
    // An error means the test itself failed. A successful test without a list of models gives an
    // empty vector, and choose_model then refuses with "此密钥没有可用的模型".
    Result<Json> answer = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在测试密钥…");
        answer = ctx.run("test_tool_connection", Json{{"toolId", tool_id}, {"apiKey", key}});
    }
    if (!answer) {
        return std::unexpected(answer.error());
    }
    std::vector<std::string> models;
    if (const auto listed = answer->find("models"); listed != answer->end() && listed->is_array()) {
        for (const auto& model : *listed) {
            if (model.is_string()) {
                models.push_back(model.get<std::string>());
            }
        }
    }
    return models;
}

// Each tool's current default model, by tool id; empty when the configurations cannot be read, so
// that the choice falls back to the defaults.
std::map<std::string, std::string, std::less<>> current_models(Context& ctx) {
    // Tools without a model in their configuration have no entry, which found_in reports as
    // nothing. A failed read_tool_setups is not an error here: the map stays empty and the
    // defaults are tried.
    std::map<std::string, std::string, std::less<>> models;
    if (auto setups = ctx.run("read_tool_setups", Json::object()); setups && setups->is_array()) {
        for (const auto& setup : *setups) {
            if (setup.is_object() && setup.contains("model") && setup["model"].is_string()) {
                models[setup.value("toolId", "")] = setup["model"].get<std::string>();
            }
        }
    }
    return models;
}

// Returns a copy, so the result does not depend on the map's life. The transparent comparison
// std::less<> lets a string_view be looked up without building a string.
std::optional<std::string> found_in(const std::map<std::string, std::string, std::less<>>& map, std::string_view key) {
    const auto found = map.find(key);
    return found != map.end() ? std::optional(found->second) : std::nullopt;
}

// One tool's result of configure_tools, in the words of the app's banner, with the model it replaced
// and the backup it made.
void print_tool_result(Context& ctx, const Json& result, const std::optional<std::string>& replaced,
                       const std::string& model, std::string_view prefix) {
    const std::string name = tool_name(result.value("toolId", ""));
    // A failed result has a message but no files or backup worth naming, so one line with the
    // prefix is enough.
    if (!result.value("ok", false)) {
        ctx.io.out << format::printable(std::string(prefix) + result.value("message", "")) << '\n';
        return;
    }
    // The prefix is written without a line break, and print_outcome continues the same line. Both
    // callers have returned earlier for --json; otherwise the prefix would stand in front of the
    // JSON.
    ctx.io.out << format::printable(std::string(prefix));
    print_outcome(ctx, result);
    if (replaced) {
        ctx.io.out << "  " << format::printable("模型 " + *replaced + " → " + model) << '\n';
    }
    if (result.value("backupMade", false)) {
        ctx.io.out << "  原配置已备份\n";
    }
}

// `configure --all`: every installed tool that can be configured, with one key and one test.
int configure_all(Context& ctx, const ParsedOptions& options) {
    // The usage checks come before the key is read. Index 0 of the positionals is the word
    // "configure" itself, so more than one means a tool was named beside --all.
    if (options.positionals.size() > 1) {
        return usage_error(ctx, "--all 与工具名称不能同时给出", "configure");
    }
    if (options.has("wsl")) {
        return usage_error(ctx, "--all 与 --wsl 不能同时给出", "configure");
    }
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "configure");
    }
    std::map<std::string, std::string, std::less<>> models;
    // Each --model is split at its first equals sign: "codex=a=b" gives the model "a=b" for codex.
    // "codex" and "codex=" are refused. When a tool is named twice, the later value replaces the
    // earlier one.
    for (const auto& given : options.all("model")) {
        const auto equals = given.find('=');
        const std::string tool_id = given.substr(0, equals);
        const auto* tool = tools::find_tool(tool_id);
        if (equals == std::string::npos || equals + 1 == given.size()) {
            return usage_error(ctx, "与 --all 同用时 --model 应写作 <工具>=<模型>：" + given, "configure");
        }
        if (tool == nullptr || !tool->supports_config) {
            return usage_error(ctx, "未知或不可配置的工具：" + tool_id, "configure");
        }
        models[tool_id] = given.substr(equals + 1);
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    Result<Json> statuses = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测本机工具…");
        statuses = ctx.run("get_tool_statuses", Json::object());
    }
    if (!statuses) {
        return failure(ctx, statuses.error().message);
    }
    // Only tools that are installed and have an adapter go on. Their order in the detection's
    // answer is kept through the rest of the function.
    std::vector<std::string> installed_tools;
    for (const Json* status : format::extract_list(*statuses)) {
        if (status->is_object() && status->value("installed", false) && status->value("supportsConfig", false)) {
            installed_tools.push_back(status->value("id", ""));
        }
    }
    // A model given for a tool that is not installed is announced on standard error and does not
    // count as a failure; the other tools are still configured.
    for (const auto& [tool_id, model] : models) {
        if (std::ranges::find(installed_tools, tool_id) == installed_tools.end()) {
            ctx.io.err << "未安装 " << tool_name(tool_id) << "，已跳过\n";
        }
    }
    if (installed_tools.empty()) {
        return failure(ctx, "没有已安装且可配置的工具");
    }
    // The key is tested once, with the first tool, and the list of models serves the choices for
    // the others as well. front() is valid because an empty list has returned just above.
    auto listed = tested_models(ctx, installed_tools.front(), *key);
    if (!listed) {
        return failure(ctx, listed.error().message);
    }
    const auto current = current_models(ctx);
    Json chosen = Json::array();
    std::map<std::string, ModelChoice, std::less<>> choices;
    Json refused = Json::array();
    bool all_ok = true;
    // Sorts the tools into those to be written and those refused. A skipped tool leaves `all_ok`
    // alone, while a refusal the user could mend clears it, so a run in which the key fits only
    // some families still ends with exit_ok.
    for (const auto& tool_id : installed_tools) {
        ModelChoice choice = choose_model(tool_id, found_in(models, tool_id), found_in(current, tool_id), *listed);
        if (!choice.refusal.empty()) {
            all_ok = all_ok && choice.skip;
            // A refused tool gets the fields a written one is read by later, plus `skipped`. That
            // lets --json put both kinds into one array and a script treat them alike.
            refused.push_back(Json{{"toolId", tool_id},
                                   {"ok", false},
                                   {"skipped", choice.skip},
                                   {"message", choice.refusal},
                                   {"details", nullptr},
                                   {"changedFiles", Json::array()},
                                   {"backupMade", false}});
            continue;
        }
        chosen.push_back(Json{{"toolId", tool_id}, {"model", choice.model}});
        // The choice is kept by tool id, because the results come back as JSON without the model
        // that was replaced.
        choices[tool_id] = std::move(choice);
    }
    Json results = Json::array();
    // With nothing chosen configure_tools is not called and `results` stays an empty array; the
    // refusals are still reported below.
    if (!chosen.empty()) {
        Result<Json> written = fail("");
        {
            Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在写入配置…");
            written = ctx.run("configure_tools", Json{{"apiKey", *key}, {"tools", std::move(chosen)}});
        }
        if (!written) {
            return failure(ctx, written.error().message);
        }
        results = std::move(*written);
    }
    // One failed tool is enough for exit_failure, though the tools that succeeded stay configured
    // and are printed as such.
    for (const auto& result : results) {
        all_ok = all_ok && result.value("ok", false);
    }
    if (ctx.json) {
        // In JSON the refused entries follow the written ones, as in the text form, so the order
        // is not that of the detection.
        for (auto& entry : refused) {
            results.push_back(std::move(entry));
        }
        print_json(ctx, results);
        return all_ok ? exit_ok : exit_failure;
    }
    for (const auto& result : results) {
        const std::string tool_id = result.value("toolId", "");
        // The result is matched to its choice by tool id. The map's operator adds an empty choice
        // for an id it does not know, so an unexpected entry prints without a model line and does
        // not throw.
        const ModelChoice& choice = choices[tool_id];
        print_tool_result(ctx, result, choice.replaced, choice.model,
                          tool_name(tool_id) + (result.value("ok", false) ? "：" : "：失败："));
    }
    for (const auto& entry : refused) {
        ctx.io.out << format::printable(tool_name(entry.value("toolId", "")) +
                                        (entry.value("skipped", false) ? "：已跳过：" : "：失败：") +
                                        entry.value("message", ""))
                   << '\n';
    }
    return all_ok ? exit_ok : exit_failure;
}

// The tool id of `configure`, checked before the key is asked for: a slip of the fingers gets the
// catalogue's nearest id, as unknown subcommands get theirs.
std::optional<int> refuse_tool_id(Context& ctx, const std::string& tool_id) {
    // Returns the exit status when the tool is refused, and nothing when configure may go on. An
    // unknown id is a usage error; a known tool without an adapter is a plain failure, since the
    // command line itself was right.
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr) {
        std::vector<std::string_view> ids;
        for (const auto& known : tools::catalogue()) {
            // Only configurable tools are candidates, so the suggested command is not refused in
            // turn for want of an adapter.
            if (known.supports_config) {
                ids.push_back(known.id);
            }
        }
        std::string message = "未知的工具：" + format::printable(tool_id);
        if (const auto meant = closest(tool_id, ids)) {
            message += "。是否要运行 kelvor configure " + std::string(*meant) + "？";
        }
        return usage_error(ctx, message, "configure");
    }
    if (!tool->supports_config) {
        return failure(ctx, "该工具尚未提供配置适配器");
    }
    return std::nullopt;
}

// Asks once whether to write with administrator rights after `refusal`, and does so when the user
// agrees; the key was tested already.
int configure_elevated(Context& ctx, const std::string& refusal, Json args) {
    // The refusal comes first, then the question, both on standard error. An empty line or the end
    // of the input counts as no, and the call is not repeated after that.
    ctx.io.err << refusal << '\n' << "是否以管理员权限写入（Windows 会请求确认）？[y/N] " << std::flush;
    std::string answer;
    std::getline(ctx.io.in, answer);
    const std::string choice = text::ascii_lower(text::trim(answer));
    if (choice != "y" && choice != "yes") {
        return failure(ctx, "已取消");
    }
    // The second attempt uses configure_tool, which takes one tool with its key and model at the
    // top level, unlike the list of configure_tools. `elevate` is added only after the user
    // agreed.
    args["elevate"] = true;
    auto outcome = ctx.run("configure_tool", args);
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *outcome);
        return exit_ok;
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

// Configures one tool: check the words, read the key, test it, choose a model, write. Writing
// comes last and needs a model the key lists, so an error in an earlier step leaves the tool's
// configuration as it was.
int configure(Context& ctx, const ParsedOptions& options) {
    if (options.has("all")) {
        return configure_all(ctx, options);
    }
    // The table lets `configure` through with one positional because of --all, so the missing tool
    // must be noticed here. For the same reason --model is repeatable in the table and limited to
    // one here.
    if (options.positionals.size() < 2) {
        return usage_error(ctx, "缺少参数", "configure");
    }
    if (options.all("model").size() > 1) {
        return usage_error(ctx, "选项 --model 只能给出一次", "configure");
    }
    const std::string tool_id = options.positionals.at(1);
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "configure");
    }
    // Stands before chosen_key on purpose: a mistyped tool is answered before the user is asked to
    // enter a key.
    if (const auto refused = refuse_tool_id(ctx, tool_id)) {
        return *refused;
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    auto listed = tested_models(ctx, tool_id, *key);
    if (!listed) {
        return failure(ctx, listed.error().message);
    }
    // Inside a distribution there is no model of the Windows side's to keep.
    const auto current = options.has("wsl") ? decltype(current_models(ctx)){} : current_models(ctx);
    // `skip` has no meaning for a single tool: whatever the reason, a refusal is a failure, and
    // the message says that nothing was written.
    const ModelChoice choice = choose_model(tool_id, options.value("model"), found_in(current, tool_id), *listed);
    if (!choice.refusal.empty()) {
        return failure(ctx, choice.refusal + "，未写入配置");
    }
    Result<Json> results = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在写入配置…");
        Json entries = Json::array();
        // configure_tools takes a list, so the single tool is sent as a list of one, and its
        // answer is read from index 0 below.
        entries.push_back(Json{{"toolId", tool_id}, {"model", choice.model}});
        results =
            ctx.run("configure_tools", with_wsl_target(Json{{"apiKey", *key}, {"tools", std::move(entries)}}, options));
    }
    if (!results) {
        return failure(ctx, results.error().message);
    }
    // An empty or odd answer becomes an empty object, whose missing `ok` counts as false. It
    // therefore ends as a failure and not as a silent success.
    const Json result = results->is_array() && !results->empty() ? (*results)[0] : Json::object();
    if (!result.value("ok", false)) {
        const std::string message = result.value("message", "");
        // A policy only an administrator may write: a person at a terminal is offered, once, to write it
        // with administrator rights (the system then asks for consent itself); a script gets the message.
        if (message.starts_with(toolconfig::policy_needs_admin) && ctx.io.input_is_terminal) {
            return configure_elevated(ctx, message,
                                      Json{{"toolId", tool_id}, {"apiKey", *key}, {"model", choice.model}});
        }
        return failure(ctx, message);
    }
    if (ctx.json) {
        print_json(ctx, result);
        return exit_ok;
    }
    print_tool_result(ctx, result, choice.replaced, choice.model, "");
    return exit_ok;
}

// What a check-up entry says, in the interface's words, and whether it is a problem. Tools that are not
// installed or not configured are no problem: there is nothing of ours to repair.
struct Verdict {
    // A text alone, as in {"未安装"}, leaves `problem` at its default of false; only verdicts that
    // need action set it. doctor derives its exit status from this flag, not from the text.
    std::string text;
    bool problem = false;
};

// Where a variable is set, in the words of the check-up row.
std::string places_text(const Json& places) {
    // Turns the names of places into words and joins them with "、". A name that is not one of the
    // three listed, or not a string, is described as the environment of the current process.
    std::string joined;
    for (const auto& place : places) {
        const std::string name = place.is_string() ? place.get<std::string>() : "";
        const std::string shown = name == "settings"           ? "Claude settings.json 的 env"
                                  : name == "login_shell"      ? "登录 shell 的环境"
                                  : name == "user_environment" ? "HKCU\\Environment"
                                                               : "当前进程的环境";
        joined += (joined.empty() ? "" : "、") + shown;
    }
    return joined;
}

// A setting beside ours that makes the tool fail anyway, as the row says it.
std::string finding_text(const Json& finding) {
    // Two kinds have sentences of their own; the last return serves whatever other kind arrives,
    // so a new kind needs its branch above it.
    const std::string kind = finding.value("kind", "");
    const auto places = finding.contains("places") ? finding.at("places") : Json::array();
    if (kind == "codex_legacy_profile") {
        const auto line = finding.find("line");
        // The line number is added only when it is an integer, giving "path 第 12 行"; without it
        // the path stands alone.
        const std::string where = format::printable(finding.value("path", "")) +
                                  (line != finding.end() && line->is_number_integer()
                                       ? " 第 " + std::to_string(line->get<std::int64_t>()) + " 行"
                                       : std::string());
        return "Codex " + format::printable(finding.value("version", "")) + " 不再接受 profile 配置（" + where + "）";
    }
    if (kind == "claude_foreign_key") {
        return format::printable(finding.value("variable", "")) + " 设置在" + places_text(places) +
               "中，Claude Code 会多发送一个不属于 KELVOR 的密钥";
    }
    return "Pi 未把 KELVOR 设为默认模型，" + format::printable(finding.value("variable", "")) + "（" +
           places_text(places) + "）会让 Pi 把请求发往其他服务";
}

// The first match decides, from the most basic cause to the latest: the state of the
// configuration, a disturbing setting beside it, the key, then the connection test. A deleted key
// is thus reported as such, and not as the failed connection it leads to. Changing the order
// changes what the user is told to mend.
Verdict verdict(const Json& entry) {
    const std::string state = entry.value("state", "");
    if (state == "not_installed") {
        return {"未安装"};
    }
    if (state == "not_configured") {
        return {"未配置"};
    }
    if (state == "points_elsewhere") {
        return {"指向其他服务", true};
    }
    if (state == "unreadable") {
        // The file is named, and the place where it breaks, so the user knows what to open.
        const auto number = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_number_integer() ? std::optional(found->get<std::int64_t>())
                                                                      : std::nullopt;
        };
        std::string text = "配置文件无法读取";
        if (const auto line = number("line")) {
            text += "（第 " + std::to_string(*line) + " 行";
            if (const auto column = number("column")) {
                text += "第 " + std::to_string(*column) + " 列";
            }
            text += "）";
        }
        if (const std::string path = entry.value("path", ""); !path.empty()) {
            text += "：" + format::printable(path);
        }
        return {text, true};
    }
    if (const auto finding = entry.find("finding"); finding != entry.end() && finding->is_object()) {
        return {finding_text(*finding), true};
    }
    if (entry.value("keyUnknown", false)) {
        return {"密钥已删除或不属于此账户", true};
    }
    // A missing status counts as active, and so does one that is not named below; the test further
    // down can still find a problem.
    const std::string key_status = entry.value("keyStatus", "active");
    if (key_status == "disabled") {
        return {"密钥已停用", true};
    }
    if (key_status == "quota_exhausted") {
        return {"密钥额度已用尽", true};
    }
    if (key_status == "expired") {
        return {"密钥已过期", true};
    }
    const auto test = entry.find("test");
    // The test is an object only if one was made, so with --no-test this block is passed over and
    // the verdict rests on the configuration and the key.
    if (test != entry.end() && test->is_object()) {
        if (!test->value("ok", false)) {
            // A gateway that timed out says nothing about the tool's setup: checking again later is
            // the way forward.
            const std::string message = test->value("message", "");
            // The two gateway answers are recognised by the end of the message. They still count
            // as a problem, but with the advice to try again in place of a broken connection.
            if (message.ends_with("（HTTP 502）") || message.ends_with("（HTTP 504）")) {
                return {"KELVOR 服务未响应，请稍后运行 kelvor doctor 重试", true};
            }
            return {"连接失败", true};
        }
        // A missing `modelListed` counts as listed, so the warning needs an explicit false from
        // the check-up.
        if (!test->value("modelListed", true)) {
            return {"模型不在此密钥的可用列表中", true};
        }
    }
    // Reached when nothing above objected, which includes an entry that was not tested at all.
    return {"已连接"};
}

// Runs the check-up and words each entry through verdict. A problem found is not an error of the
// command: the whole result is printed and the exit status alone says that something needs
// attention.
int doctor(Context& ctx, const ParsedOptions& options) {
    Result<Json> entries = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在体检本机工具…");
        entries = ctx.run("check_tool_setups", with_wsl_target(Json{{"skipTest", options.has("no-test")}}, options));
    }
    if (!entries) {
        return failure(ctx, entries.error().message);
    }
    bool problem = false;
    std::vector<std::vector<std::string>> rows;
    // The loop runs for --json too, because it also finds out whether there was a problem; in that
    // mode the rows are built and not used.
    for (const auto& entry : *entries) {
        const Verdict seen = verdict(entry);
        problem = problem || seen.problem;
        const auto text = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? format::printable(found->get<std::string>())
                                                              : std::string("-");
        };
        // The name of the key is preferred, and the hint serves when the entry has no such field.
        // A field that is present but null shows as "-".
        std::string key = entry.contains("keyName") ? text("keyName") : text("keyHint");
        std::string tested = "-";
        if (const auto test = entry.find("test"); test != entry.end() && test->is_object()) {
            // A successful test reads like "成功（120 ms）"; a failed one shows its message in place
            // of the word, with the time it took.
            tested = (test->value("ok", false) ? std::string("成功") : format::printable(test->value("message", ""))) +
                     "（" + std::to_string(test->value("durationMs", 0)) + " ms）";
        }
        rows.push_back({tool_name(entry.value("toolId", "")), seen.text, key, text("model"), tested});
    }
    if (ctx.json) {
        print_json(ctx, *entries);
    } else {
        ctx.io.out << format::table({"工具", "状态", "密钥", "模型", "连接测试"}, rows, ctx.io.output_is_terminal);
    }
    return problem ? exit_failure : exit_ok;
}

// Both directions differ only in the command and the words of the spinner. The tool id goes to the
// command unchecked, and tool_name gives the id back for an unknown tool, which is why the label
// is cleaned.
int install_or_uninstall(Context& ctx, const ParsedOptions& options, bool install) {
    const std::string tool_id = options.positionals.at(1);
    Result<Json> outcome = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal,
                          (install ? "正在安装 " : "正在卸载 ") + format::printable(tool_name(tool_id)) + "…");
        outcome = ctx.run(install ? "install_tool" : "uninstall_tool", Json{{"toolId", tool_id}});
    }
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

int install(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, true);
}
int uninstall(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, false);
}

// Without a desktop there is no terminal window to open: the tool takes over this terminal instead,
// started directly from its path with its own arguments.
int launch_here(Context& ctx, const std::string& tool_id, const std::string& directory, bool resume) {
    // The checks run before the terminal is handed over: a known tool, an executable, a valid
    // folder, arguments for resuming if asked. A refusal is thus printed by this program, while
    // the terminal is still its own.
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr) {
        return failure(ctx, "不支持的工具");
    }
    const auto env = tools::system_tool_environment();
    // The path found here is what gets started, so no shell takes part and the arguments need no
    // quoting.
    const auto path = tools::find_executable(tool->id, env);
    if (!path) {
        return failure(ctx, "工具尚未安装");
    }
    auto checked = tools::check_working_directory(directory);
    if (!checked) {
        return failure(ctx, checked.error().message);
    }
    std::vector<std::string> args;
    // A tool without a way to resume is refused and not started fresh, since the user asked for
    // the earlier session.
    if (resume) {
        auto resume_args = tools::resume_arguments(tool->id);
        if (!resume_args) {
            return failure(ctx, "此工具尚未提供会话恢复适配器");
        }
        args = std::move(*resume_args);
    }
    // The tool writes to the same terminal past these streams. Text left in their buffers would
    // appear after its output or in the middle of it.
    ctx.io.out << std::flush;
    ctx.io.err << std::flush;
    auto ran = platform::run_in_this_terminal({*path, args, *checked, {tools::parent_folder(*path)}, false});
    if (!ran) {
        return failure(ctx, "启动 " + std::string(tool->name) + " 失败：" + ran.error().message);
    }
    // On success the value the run returned becomes this program's own exit status, in place of
    // exit_ok.
    return *ran;
}

// Chooses one of four ways: inside a distribution, a desktop app, the current terminal, or a new
// window. The distribution is tested first because its folder is not a path of this side and must
// not be resolved against the current folder.
int launch(Context& ctx, const ParsedOptions& options) {
    const std::string tool_id = options.positionals.at(1);
    const bool resume = options.has("resume");
    if (options.has("wsl")) {
        // The folder is the distribution's (a Linux path or one on its share), its home when none is
        // given; the distribution checks it.
        Json args{{"toolId", tool_id}, {"resumePrevious", resume}};
        if (const auto dir = options.value("dir")) {
            args["workingDirectory"] = *dir;
        }
        auto done = ctx.run("launch_tool", with_wsl_target(std::move(args), options));
        if (!done) {
            return failure(ctx, done.error().message);
        }
        if (ctx.json) {
            print_json(ctx, nullptr);
        }
        return exit_ok;
    }
    // A desktop app is started without a working folder, and resumePrevious is sent as false
    // whatever --resume says.
    if (tool_id.ends_with("-desktop")) {
        auto done = ctx.run("launch_tool", Json{{"toolId", tool_id}, {"resumePrevious", false}});
        if (!done) {
            return failure(ctx, done.error().message);
        }
        if (ctx.json) {
            print_json(ctx, nullptr);
        }
        return exit_ok;
    }
    // A relative folder is taken from where the user stands; without one, the current folder.
    std::error_code error;
    std::filesystem::path directory =
        options.value("dir") ? platform::path_from_text(*options.value("dir")) : std::filesystem::current_path(error);
    // Makes a relative folder absolute and removes the dots: in /work/a, "../b" becomes
    // /work/a/../b and then /work/b. lexically_normal works on the text alone and follows no
    // links. If the current folder cannot be told, the error code keeps current_path from throwing
    // and the folder stays empty.
    if (!directory.empty() && directory.is_relative()) {
        directory = std::filesystem::absolute(directory, error);
    }
    const std::string directory_text = platform::path_text(directory.lexically_normal());
    if (!platform::has_desktop()) {
        // Without a desktop the tool runs in the foreground, and this function returns when it has
        // ended; launch_tool is not used on this path.
        return launch_here(ctx, tool_id, directory_text, resume);
    }
    auto done = ctx.run("launch_tool",
                        Json{{"toolId", tool_id}, {"workingDirectory", directory_text}, {"resumePrevious", resume}});
    if (!done) {
        return failure(ctx, done.error().message);
    }
    if (ctx.json) {
        print_json(ctx, nullptr);
    }
    return exit_ok;
}

// The distributions of the subsystem for Linux and the tools inside them.
int wsl_list(Context& ctx, const ParsedOptions&) {
    // Same pattern as the other slow commands: the spinner lives inside the block and is gone
    // before the table or the error is printed.
    Result<Json> targets = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测 WSL 发行版…");
        targets = ctx.run("list_wsl_targets", Json::object());
    }
    if (!targets) {
        return failure(ctx, targets.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *targets);
        return exit_ok;
    }
    ctx.io.out << wsl_targets_table(*targets, ctx.io.output_is_terminal);
    return exit_ok;
}

// ---- backups ------------------------------------------------------------------------------------

// "2026-12-15T13:04:05.123Z" as local time "2026-12-15 21:04:05"; the text itself when it is not in
// that form.
std::string local_time(const std::string& iso) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    // Six fields must be read; the fraction and the "Z" after them are ignored, and the time is
    // taken as UTC. The month is checked because the arithmetic below counts on a value from 1 to
    // 12; other text is returned unchanged.
    if (std::sscanf(iso.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) != 6 ||
        month < 1 || month > 12) {
        return iso;
    }
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // The year is counted from March, so that the leap day falls at its end. For 2026-12-15: y is
    // 2026, era 5, year_of_era 26. Subtracting 399 first makes the division round down for
    // negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: December is month 9 in this count, (153 * 9 + 2) / 5 is 275, and with 15
    // - 1 the day is 289.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    // The days within the 400 years: 26 * 365 + 6 leap days - 0 + 289 = 9785. Then 5 * 146097 +
    // 9785 - 719468 = 20802 days since 1970-01-01.
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    // 20802 * 86400 + 13 * 3600 + 4 * 60 + 5 = 1797339845 seconds. The 64-bit day count keeps the
    // product from overflowing 32 bits.
    const auto when = static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    // localtime applies the machine's time zone and returns a pointer to shared storage, so the
    // value is formatted at once. If either step fails, the original text is shown.
    const std::tm* local = std::localtime(&when);
    char buffer[32];
    if (local == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local) == 0) {
        return iso;
    }
    return buffer;
}

// Sizes below 1024 are exact; from there one decimal is shown, so 1536 gives "1.5 KB". MB is the
// largest unit.
std::string byte_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    char buffer[32];
    const double kib = static_cast<double>(bytes) / 1024;
    // Just under a megabyte would round to "1024.0 KB".
    const bool megabytes = kib >= 1023.95;
    // The border follows the rounding: 1048524 bytes are 1023.949 KB and print as "1023.9 KB",
    // while 1048525 bytes pass 1023.95 and print as "1.0 MB".
    std::snprintf(buffer, sizeof buffer, megabytes ? "%.1f MB" : "%.1f KB", megabytes ? kib / 1024 : kib);
    return buffer;
}

int backups_list(Context& ctx, const ParsedOptions& options) {
    // "kelvor backups [list] [TOOL]": the words before the tool are the subcommand's own.
    const std::size_t words = options.positionals.size() > 1 && options.positionals[1] == "list" ? 2 : 1;
    // The table allows three positionals for "backups list codex". "backups codex x" also has
    // three, but only one of them is the subcommand's own word, so the surplus is caught here.
    if (options.positionals.size() > words + 1) {
        return usage_error(ctx, "多余的参数：" + format::printable(options.positionals.back()), "backups");
    }
    Json args = Json::object();
    // Exactly one word after the subcommand's own names the tool. Without it no toolId is sent and
    // the listing is not narrowed.
    if (options.positionals.size() == words + 1) {
        args["toolId"] = options.positionals.back();
    }
    auto answer = ctx.run("list_backups", with_wsl_target(std::move(args), options));
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : *answer) {
        // A backup that failed its check is shown, so the user knows of it, but cannot be restored.
        std::string size = byte_size(entry.value("size", std::uint64_t{0}));
        // The mark is added to the size cell, so the table keeps its four columns.
        if (entry.value("damaged", false)) {
            size += "（备份已损坏）";
        }
        rows.push_back({local_time(entry.value("createdAt", "")), entry.value("toolId", ""), std::move(size),
                        format::printable(entry.value("path", ""))});
    }
    if (rows.empty()) {
        (ctx.io.output_is_terminal ? ctx.io.out : ctx.io.err) << "暂无备份\n";
        return exit_ok;
    }
    ctx.io.out << format::table({"时间", "工具", "大小", "备份文件"}, rows, ctx.io.output_is_terminal);
    return exit_ok;
}

// Replaces a configuration with a backup. With --yes the preview is left out, and restore_backup
// alone judges the path. print_outcome takes care of --json.
int backups_restore(Context& ctx, const ParsedOptions& options) {
    const std::string path = options.positionals.at(2);
    if (!options.has("yes")) {
        // Restoring replaces the current configuration: a person confirms at the prompt, a script says
        // so with --yes. The preview checks the path and names the target before anyone is asked.
        if (!ctx.io.input_is_terminal) {
            return usage_error(ctx, "恢复备份需要确认：非交互运行时请加 --yes", "backups restore");
        }
        // An unusable path ends here, before the question. The target in the question comes from
        // the preview, since the user typed only the path of the backup.
        auto preview = ctx.run("preview_backup", Json{{"path", path}});
        if (!preview) {
            return failure(ctx, preview.error().message);
        }
        ctx.io.err << "将用此备份替换 " << format::printable(preview->value("target", ""))
                   << "，当前内容会先另存为备份。继续？[y/N] " << std::flush;
        std::string answer;
        std::getline(ctx.io.in, answer);
        const std::string choice = text::ascii_lower(text::trim(answer));
        if (choice != "y" && choice != "yes") {
            return failure(ctx, "已取消");
        }
    }
    auto outcome = ctx.run("restore_backup", Json{{"path", path}});
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

// ---- the command table and the program itself ---------------------------------------------------

const char* execution_name(shell::Execution execution) {
    // The words for the JSON and text listings. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point out a new one; the return after it serves values
    // outside the enumeration.
    switch (execution) {
    case shell::Execution::synchronous:
        return "sync";
    case shell::Execution::asynchronous:
        return "async";
    case shell::Execution::blocking:
        return "blocking";
    }
    return "";
}

int list_commands(Context& ctx, const ParsedOptions&) {
    // Arguments keep the order of the command table in both forms; in JSON each has an explicit
    // `required`.
    if (ctx.json) {
        Json commands = Json::array();
        for (const auto& command : shell::command_table()) {
            Json args = Json::array();
            for (const auto& arg : command.args) {
                args.push_back(Json{{"key", arg.key}, {"required", arg.required}});
            }
            commands.push_back(
                Json{{"name", command.name}, {"execution", execution_name(command.execution)}, {"args", args}});
        }
        print_json(ctx, commands);
        return exit_ok;
    }
    for (const auto& command : shell::command_table()) {
        // One line per command with tabs between the fields: the name, the way it runs, then its
        // arguments, where an optional one ends in "?".
        ctx.io.out << command.name << '\t' << execution_name(command.execution);
        for (const auto& arg : command.args) {
            ctx.io.out << '\t' << arg.key << (arg.required ? "" : "?");
        }
        ctx.io.out << '\n';
    }
    return exit_ok;
}

// Runs one command of the table by name. Two positionals mean no arguments, which sends an empty
// object; a third is the JSON text or "-". The result is printed as JSON without an option for it,
// just as the command gave it.
int call(Context& ctx, const ParsedOptions& options) {
    Json arguments = Json::object();
    if (options.positionals.size() == 3) {
        std::string text = options.positionals[2];
        // "-" takes the whole of standard input as the JSON text, so the text is parsed the same
        // way whichever source it came from.
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(ctx.io.in), std::istreambuf_iterator<char>());
        }
        auto parsed = json_reader::parse_json_bounded(text);
        if (!parsed) {
            // Malformed JSON, like a value that is not an object, is a wrong call and returns
            // exit_usage. The original text goes to describe along with the error.
            ctx.io.err << "参数不是有效的 JSON：" << json_reader::describe(text, parsed.error()) << '\n';
            return exit_usage;
        }
        arguments = std::move(*parsed);
        if (!arguments.is_object()) {
            ctx.io.err << "参数必须是 JSON 对象\n";
            return exit_usage;
        }
        // The check needs the text as well as the parsed object, because a parsed number no longer
        // shows how it was written. It comes after the object test and before the command is run.
        if (auto checked = shell::check_number_texts(options.positionals[1], arguments, shell::number_texts(text));
            !checked) {
            return failure(ctx, checked.error().message);
        }
    }
    const auto result = ctx.run(options.positionals[1], std::move(arguments));
    if (!result) {
        return failure(ctx, result.error().message);
    }
    print_json(ctx, *result);
    return exit_ok;
}

// Joins the words after "help" into one topic: "help keys create" asks for "keys create". No words
// give an empty topic, for which print_help writes the overview.
int help(Context& ctx, const ParsedOptions& options) {
    std::string topic;
    for (std::size_t i = 1; i < options.positionals.size(); ++i) {
        topic += (i == 1 ? "" : " ") + options.positionals[i];
    }
    // print_help writes nothing when it returns false, so standard output stays empty and the
    // message about the unknown topic stands alone on standard error.
    if (!print_help(topic, ctx.io.out)) {
        ctx.io.err << unknown_subcommand_message(topic) << '\n';
        return exit_usage;
    }
    return exit_ok;
}

// The table accepts the subcommand without a shell so that this message, with its example, is
// given in place of the general one about missing arguments.
int completion(Context& ctx, const ParsedOptions& options) {
    if (options.positionals.size() < 2) {
        return usage_error(ctx, "请给出 shell：bash、zsh 或 fish（例如 kelvor completion bash）", "completion");
    }
    auto script = completion_script(options.positionals[1]);
    if (!script) {
        return usage_error(ctx, script.error().message, "completion");
    }
    ctx.io.out << *script;
    return exit_ok;
}

// ---- the table ----------------------------------------------------------------------------------

} // namespace

// Holds what the program knows about its subcommands: parsing, help, suggestions and dispatch read
// this table. It is built on the first call and then stays unchanged, so pointers and string views
// into it remain valid until the program ends. Its order is the order of the help, and it settles
// ties between suggestions.
const std::vector<Subcommand>& subcommands() {
    // Fields are given by position. The options appear twice, once as help texts and once as the
    // specs the parser uses, and must be changed together. The two numbers bound the positionals
    // including the subcommand's own words: "keys enable <ID>" is 3 and 3. A name with a space
    // makes its first word a group, which needs a "list" entry because run_subcommand falls back
    // to it.
    static const std::vector<Subcommand> table{
        {"login",
         "kelvor login --token-stdin [--insecure-storage]",
         "用令牌登录 KELVOR 账户",
         "用令牌登录 KELVOR 账户。令牌从标准输入读取（在终端中输入时不回显），不会出现在命令行里。\n"
         "会话保存在系统密钥服务中。\n",
         {{"--token-stdin", "从标准输入读取令牌"},
          {"--insecure-storage",
           "系统密钥服务（Windows 上为凭据管理器）不可用时（例如通过 SSH 登录），把会话以未加密形式保存到仅本人"
           "可读写的文件 ~/.config/kelvor-toolbox/session.json（Windows 上为 %LOCALAPPDATA%\\KELVOR "
           "Toolbox\\session.json）"}},
         {{"token-stdin"}, {"insecure-storage"}},
         1,
         1,
         login},
        {"logout",
         "kelvor logout",
         "退出登录",
         "退出登录：从系统密钥服务和会话文件中删除本机保存的会话。\n",
         {},
         {},
         1,
         1,
         logout},
        {"whoami",
         "kelvor whoami",
         "显示当前账户",
         "恢复会话并显示当前账户。未登录时以状态 1 结束。\n",
         {},
         {},
         1,
         1,
         whoami},
        {"status",
         "kelvor status",
         "显示账户概览和本机 AI 工具",
         "显示账户概览（账户余额、API 密钥、今日消费、请求数、会话保存位置）和本机 AI "
         "工具（是否安装、版本、路径）。\n",
         {},
         {},
         1,
         1,
         status},
        {"keys list",
         "kelvor keys [list] [--page <页码>] [--page-size <每页数量>]",
         "列出 API 密钥",
         "列出账户的 API 密钥。密钥只显示掩码（--json 输出同样如此）。\n",
         {{"--page <页码>", "第几页，默认 1"}, {"--page-size <数量>", "每页数量，默认 50，最多 100"}},
         {{"page", true}, {"page-size", true}},
         1,
         2,
         keys_list},
        {"keys create",
         "kelvor keys create --name <名称> [--group <分组>] [--quota <美元>]",
         "创建 API 密钥",
         "创建 API 密钥。完整密钥只在创建时输出这一次（标准输出），请立即保存。\n",
         {{"--name <名称>", "密钥名称，最多 80 个字符"},
          {"--group <分组>", "所属分组的 ID 或名称（见 kelvor groups）；不填写时使用服务端默认分组"},
          {"--quota <美元>", "额度上限；不填写或不大于 0 表示不限额"}},
         {{"name", true}, {"group", true}, {"quota", true}},
         2,
         2,
         keys_create},
        {"keys enable",
         "kelvor keys enable <ID>",
         "启用密钥",
         "启用密钥（状态改为“使用中”）。\n",
         {},
         {},
         3,
         3,
         keys_enable},
        {"keys disable",
         "kelvor keys disable <ID>",
         "停用密钥",
         "停用密钥（状态改为“已停用”）。\n",
         {},
         {},
         3,
         3,
         keys_disable},
        {"keys delete",
         "kelvor keys delete <ID> [--yes]",
         "删除密钥",
         "删除密钥，该操作不可撤销。在终端中会先询问；脚本中需加 --yes。\n",
         {{"--yes", "不再询问，直接删除"}},
         {{"yes"}},
         3,
         3,
         keys_delete},
        {"groups",
         "kelvor groups",
         "列出账户的分组",
         "列出账户的分组：ID 与名称。创建密钥时 --group 可用其中的 ID 或名称。\n",
         {},
         {},
         1,
         1,
         groups_list},
        {"test",
         "kelvor test <工具> (--key-stdin | --key-id <ID>)",
         "用 API Key 测试连接",
         "用 API Key 测试连接，并列出此 Key 可用的模型。\n",
         {{"--key-stdin", "从标准输入读取 API Key"},
          {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"}},
         {{"key-stdin"}, {"key-id", true}},
         2,
         2,
         test_connection,
         Operand::tool},
        {"configure",
         "kelvor configure <工具> [--model <模型>] (--key-stdin | --key-id <ID>)\n"
         "  kelvor configure --all [--model <工具>=<模型>]… (--key-stdin | --key-id <ID>)",
         "把工具配置为通过 KELVOR 访问模型",
         "把工具配置为通过 KELVOR 访问模型。原设置会先备份；密钥将明文保存到工具的配置文件。\n"
         "先测试密钥：只写入此密钥可用列表中的模型，测试失败时不写入任何文件。\n"
         "--all 配置全部已安装且可配置的工具；此密钥不提供其系列模型的工具会被跳过；某个工具失败不影响其他工具，"
         "有工具失败时以状态 1 结束。\n",
         {{"--model <模型>", "默认模型；不填写时保留工具当前的模型（若此密钥可用），否则使用应用的默认值（若可用）。"
                             "与 --all 同用时写作 <工具>=<模型>，可多次给出"},
          {"--all", "配置全部已安装且可配置的工具"},
          {"--key-stdin", "从标准输入读取 API Key"},
          {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"},
          {"--wsl <发行版>", wsl_option_help}},
         {{"model", true, Operand::none, true}, {"all"}, {"key-stdin"}, {"key-id", true}, wsl_option},
         1,
         2,
         configure,
         Operand::configurable_tool},
        {"doctor",
         "kelvor doctor [--no-test]",
         "体检可配置工具的设置",
         "体检每个可配置工具的设置：配置文件是否可读、是否指向 KELVOR、所用密钥是否属于此账户且可用，"
         "并对每个不同的密钥测试一次连接。\n"
         "全部已配置的工具正常时以状态 0 结束，发现问题时以状态 1 结束。\n",
         {{"--no-test", "不测试连接，只读取配置与密钥列表"}, {"--wsl <发行版>", wsl_option_help}},
         {{"no-test"}, wsl_option},
         1,
         1,
         doctor},
        {"install",
         "kelvor install <工具>",
         "安装工具",
         "安装工具（运行官方 npm 包安装命令）。\n",
         {},
         {},
         2,
         2,
         install,
         Operand::tool},
        {"uninstall",
         "kelvor uninstall <工具>",
         "卸载工具",
         "卸载工具。已有配置与备份将保留。\n",
         {},
         {},
         2,
         2,
         uninstall,
         Operand::tool},
        {"launch",
         "kelvor launch <工具> [--dir <目录>] [--resume]",
         "在工作目录中启动工具",
         "在工作目录中启动工具。有桌面时在新的终端窗口中启动；没有桌面时（例如通过 SSH）直接在当前终端运行。\n",
         {{"--dir <目录>", "工作目录，默认当前目录（与 --wsl 同用时默认为发行版的主目录）"},
          {"--resume", "恢复此目录的上次会话（codex、claude）"},
          {"--wsl <发行版>", wsl_option_help}},
         {{"dir", true, Operand::directory}, {"resume"}, wsl_option},
         2,
         2,
         launch,
         Operand::tool},
        {"wsl",
         "kelvor wsl",
         "列出 WSL 发行版及其中的工具",
         "列出本机的 WSL 发行版，以及每个发行版中的命令行工具：是否安装、路径和版本。"
         "configure、doctor、launch 与 backups 可用 --wsl <发行版> 在发行版中进行。没有 WSL 时列表为空。\n",
         {},
         {},
         1,
         1,
         wsl_list},
        {"backups list",
         "kelvor backups [<工具>]",
         "列出配置备份",
         "列出配置备份（每次配置前保存的原文件），新的在前。给出工具时只列出该工具的。\n"
         "备份中可能含有明文密钥，仅本人可读写。\n",
         {{"--wsl <发行版>", wsl_option_help}},
         {wsl_option},
         1,
         3,
         backups_list,
         Operand::tool},
        {"backups restore",
         "kelvor backups restore <备份文件> [--yes]",
         "用备份替换当前配置",
         "用备份替换对应工具的当前配置，当前配置会先另存为备份。在终端中会先询问；脚本中需加 --yes。\n",
         {{"--yes", "不再询问，直接恢复"}},
         {{"yes"}},
         3,
         3,
         backups_restore,
         Operand::file},
        {"call",
         "kelvor call <命令> [<JSON 对象> | -]",
         "运行一个命令",
         "运行命令表中的一个命令（与桌面应用相同），结果以 JSON 输出。参数为 JSON 对象；- "
         "表示从标准输入读取参数（密钥不会出现在命令行里）。\n",
         {},
         {},
         2,
         3,
         call,
         Operand::command,
         false},
        {"commands",
         "kelvor commands",
         "列出全部命令",
         "列出命令表中的全部命令：名称、执行方式和参数（带 ? 的参数可以省略）。\n",
         {},
         {},
         1,
         1,
         list_commands},
        {"completion",
         "kelvor completion (bash | zsh | fish)",
         "输出 shell 补全脚本",
         "输出 bash、zsh 或 fish 的补全脚本。软件包已把它们装在各 shell 查找的位置；"
         "自行安装时例如 kelvor completion bash > ~/.local/share/bash-completion/completions/kelvor\n",
         {},
         {},
         1,
         2,
         completion,
         Operand::shell,
         false},
        {"help",
         "kelvor help [<子命令>]",
         "显示帮助",
         "显示全部子命令，或一个子命令的用法（与 kelvor <子命令> --help 相同）。\n",
         {},
         {},
         1,
         3,
         help,
         Operand::subcommand,
         false},
    };
    return table;
}

namespace {

// Looks for the full name, such as "keys create"; a group's first word alone finds nothing. The
// pointer refers to the static table and needs no release.
const Subcommand* find_subcommand(std::string_view name) {
    const auto& table = subcommands();
    const auto found = std::ranges::find(table, name, &Subcommand::name);
    return found == table.end() ? nullptr : &*found;
}

// The number of single-character edits (insert, delete, replace, swap of neighbours) between two
// words: a swap counts once, so "stauts" is one slip away from "status".
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i bytes of `a` and the first j bytes of
    // `b`; the extra row and column stand for the empty word. Reaching it from the empty word
    // costs one insertion or deletion per byte.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of three ways: drop a byte of `a`, add a byte of `b`, or pair the two
            // last bytes, which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two crossed neighbours count as one edit on top of what came before both. For
            // "stauts" and "status" at i = j = 5, "ut" faces "tu", so d[5][5] is d[3][3] + 1 = 1,
            // and the equal last letter keeps it at 1. The tests for i and j guard the indexes.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The candidate closest to `typed`, when it is within a slip: one edit for short words, one per three
// characters for longer ones. Ties go to the earlier candidate.
std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const auto candidate : candidates) {
        // Only the typed word is lowered, so candidates must be lower case already. The limit
        // depends on the candidate's length: "keys" allows 1 edit, "status" 2, "configure" 3.
        const std::size_t distance = edit_distance(text::ascii_lower(typed), candidate);
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 3);
        // The strict comparison keeps the earlier of two equally close candidates. `best_distance`
        // means something only once `best` is set, hence the test for an empty `best` before it.
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

// The first words of the subcommands, each once, in the table's order.
std::vector<std::string_view> first_words() {
    std::vector<std::string_view> words;
    for (const auto& subcommand : subcommands()) {
        // For a name without a space find gives npos, and substr returns the whole name. The
        // groups repeat their first word in several entries, which the search below reduces to
        // one.
        const std::string_view word = subcommand.name.substr(0, subcommand.name.find(' '));
        if (std::ranges::find(words, word) == words.end()) {
            words.push_back(word);
        }
    }
    return words;
}

// The actions of a group: "list", "create", ... for "keys".
std::vector<std::string_view> group_actions(std::string_view group) {
    std::vector<std::string_view> actions;
    for (const auto& subcommand : subcommands()) {
        // The byte after the prefix must be a space: "key" is a prefix of "keys list" but is
        // followed by "s", so it is no group. The length test comes first to keep that index in
        // range.
        if (subcommand.name.starts_with(group) && subcommand.name.size() > group.size() &&
            subcommand.name[group.size()] == ' ') {
            actions.push_back(subcommand.name.substr(group.size() + 1));
        }
    }
    return actions;
}

} // namespace

// A group exists only through its entries: a word is one when at least one name continues it after
// a space. The empty word is none, since no name begins with a space.
bool is_group(std::string_view name) {
    return !group_actions(name).empty();
}

// Tells whether a word can start a command line. It compares first words only: "keys" is accepted
// although it has no entry of its own, and "keys list" as one text is not.
bool is_subcommand(std::string_view name) {
    const auto words = first_words();
    return std::ranges::find(words, name) != words.end();
}

// Picks the candidates by the form of the typed text. "keys creat" is compared with the actions of
// "keys" and gives "keys create"; if the word before the space is no group, nothing is suggested.
// "--hlep" is compared with the two general options, and a single word with the first words of the
// table.
std::optional<std::string> nearest_subcommand(std::string_view typed) {
    if (const auto space = typed.find(' '); space != std::string_view::npos) {
        const std::string_view group = typed.substr(0, space);
        if (!is_group(group)) {
            return std::nullopt;
        }
        const auto action = closest(typed.substr(space + 1), group_actions(group));
        return action ? std::optional(std::string(group) + " " + std::string(*action)) : std::nullopt;
    }
    if (typed.starts_with("-")) {
        const auto option = closest(typed, {"--help", "--version"});
        return option ? std::optional(std::string(*option)) : std::nullopt;
    }
    const auto word = closest(typed, first_words());
    return word ? std::optional(std::string(*word)) : std::nullopt;
}

// The typed text is cleaned before it is quoted. The suggestion is made from the typed form and
// consists of words from the table, so it is added as it is.
std::string unknown_subcommand_message(std::string_view typed) {
    std::string message = "未知的子命令：" + format::printable(std::string(typed));
    if (const auto meant = nearest_subcommand(typed)) {
        message += "。是否要运行 kelvor " + *meant + "？";
    }
    return message;
}

// Names and one-line descriptions, the descriptions in one column.
void print_summaries(const std::vector<std::pair<std::string, std::string_view>>& lines, std::ostream& out) {
    // The first pass finds the widest name, the second pads to it. Widths are counted in terminal
    // columns and not in bytes, and since `width` is the largest of them, the subtraction cannot
    // go below zero; three more spaces part the columns.
    std::size_t width = 0;
    for (const auto& [name, summary] : lines) {
        width = std::max(width, format::display_width(name));
    }
    for (const auto& [name, summary] : lines) {
        out << "  " << name << std::string(width - format::display_width(name) + 3, ' ') << summary << '\n';
    }
}

// Writes the overview for an empty name, one subcommand's help otherwise, and returns false
// without writing for a name it does not know. The caller picks the stream: standard output when
// help was asked for, standard error after a mistake.
bool print_help(std::string_view name, std::ostream& out) {
    if (name.empty()) {
        out << program_description << "\n子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& subcommand : subcommands()) {
            lines.emplace_back(subcommand.name, subcommand.summary);
        }
        print_summaries(lines, out);
        out << "\n用法：\n";
        for (const auto& subcommand : subcommands()) {
            out << "  " << subcommand.synopsis << '\n';
        }
        out << "  kelvor --version\n"
               "\n每个子命令都接受 --help；列出内容的子命令还接受 --json（供脚本读取的 JSON 输出）。\n"
               "退出状态：";
        // The separator is left out before the entry for exit_ok, which relies on that entry being
        // the first in exit_statuses.
        for (const auto& [status, meaning] : exit_statuses) {
            out << (status == exit_ok ? "" : "；") << status << ' ' << meaning;
        }
        out << "。\n";
        return true;
    }
    // A group's name stands for its "list" entry, matching what the group does when run alone;
    // "keys" therefore shows the help of "keys list" and then the actions.
    const Subcommand* subcommand = find_subcommand(is_group(name) ? std::string(name) + " list" : std::string(name));
    if (subcommand == nullptr) {
        return false;
    }
    out << "用法：" << subcommand->synopsis << "\n\n" << subcommand->help << '\n';
    // A copy, because the two general options are added for display and the shared table must stay
    // as it is.
    auto options = subcommand->option_help;
    if (subcommand->json) {
        options.emplace_back("--json", "输出供脚本读取的 JSON");
    }
    options.emplace_back("--help", "显示此帮助");
    std::size_t width = 0;
    for (const auto& [option, text] : options) {
        width = std::max(width, format::display_width(option));
    }
    for (const auto& [option, text] : options) {
        out << "  " << option << std::string(width - format::display_width(option) + 3, ' ') << text << '\n';
    }
    // A group's help goes on to its actions, each with its line.
    if (is_group(name)) {
        out << "\n" << name << " 的子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& action : subcommands()) {
            // The space is part of the compared prefix, so a subcommand that merely begins with
            // the same letters is not listed among the group's actions.
            if (action.name.starts_with(std::string(name) + " ")) {
                lines.emplace_back("kelvor " + std::string(action.name), action.summary);
            }
        }
        print_summaries(lines, out);
        out << "详见 kelvor " << name << " <子命令> --help\n";
    }
    return true;
}

// Runs one command line and returns its exit status. `args` must not be empty, and its first word
// must be one that is_subcommand accepts, because the table entry found below is used directly.
// The steps depend on their order: name, options, help, positionals, count, handler.
int run_subcommand(std::span<const std::string> args, const Io& io, const CommandRunner& runner,
                   const SessionStorage& storage) {
    // A group ("keys", "backups") alone, or followed by options, or for backups by a tool, lists;
    // otherwise the next word names the action.
    std::string name = args[0];
    const bool group = is_group(name);
    if (group) {
        // "keys create --name x" gives "keys create"; "keys" and "keys --page 2" give "keys list";
        // "backups codex" gives "backups list" and leaves "codex" as its tool.
        const bool action = args.size() > 1 && find_subcommand(name + " " + args[1]) != nullptr;
        const std::string group_name = name;
        name = action ? group_name + " " + args[1] : group_name + " list";
        // A stray word after "keys" can only be a mistake, because its listing takes no operand,
        // so it is refused here. The group's help is added only when there is no close action to
        // suggest.
        if (group_name == "keys" && !action && args.size() > 1 && !args[1].starts_with("-")) {
            io.err << unknown_subcommand_message("keys " + args[1]) << '\n';
            if (!nearest_subcommand("keys " + args[1])) {
                print_help("keys", io.err);
            }
            return exit_usage;
        }
    }
    const Subcommand* subcommand = find_subcommand(name);
    // A copy again: the switches "json" and "help" are added for this call. An entry without JSON
    // output does not get the first, so --json is then an unknown option like others it does not
    // list.
    std::vector<OptionSpec> specs = subcommand->options;
    if (subcommand->json) {
        specs.push_back({"json"});
    }
    specs.push_back({"help"});
    // The first word is left out, but the action of a group is still among the arguments and comes
    // back as the first positional; it is taken off further down.
    auto parsed = parse_options(args.subspan(1), specs);
    // `call` runs a command as the app's bridge does, answer for answer; the others renew a refused
    // session once, as the app's interface does.
    const CommandRunner renewing = with_one_refresh(runner);
    // The Context refers to one of two runners, which is why `renewing` is a named local that
    // lives until the handler has returned. The choice is made by comparing the entry's handler
    // with `call`.
    Context ctx{io, subcommand->handler == call ? runner : renewing, storage};
    if (!parsed) {
        return usage_error(ctx, parsed.error().message, name);
    }
    // Help is answered before the positionals are counted, so `kelvor keys create --help` needs no
    // further arguments. A wrong option beside --help is still reported first, by the check above.
    if (parsed->has("help")) {
        // "kelvor keys --help" is the group's help, with its actions; "kelvor keys list --help" the action's.
        const bool group_alone = group && (args.size() < 2 || find_subcommand(args[0] + " " + args[1]) == nullptr);
        print_help(group_alone ? args[0] : name, io.out);
        return exit_ok;
    }
    // The positionals seen by the handler start with the subcommand's words: "keys", "create", ...
    std::vector<std::string> positionals{args[0]};
    // The action word is moved over only if it was really typed: "keys list" gives "keys", "list",
    // while "keys --page 2" gives "keys" alone. backups_list relies on this difference when it
    // looks for its tool.
    if (group && args.size() > 1 && args[1] == name.substr(name.find(' ') + 1)) {
        positionals.push_back(args[1]);
        parsed->positionals.erase(parsed->positionals.begin());
    }
    positionals.insert(positionals.end(), parsed->positionals.begin(), parsed->positionals.end());
    parsed->positionals = std::move(positionals);
    // The counts include the subcommand's own words: "keys enable" without an id has 2 where 3 are
    // needed and is refused as incomplete. This check is what lets the handlers use at(1) and
    // at(2).
    if (parsed->positionals.size() < subcommand->min_positionals ||
        parsed->positionals.size() > subcommand->max_positionals) {
        return usage_error(ctx,
                           parsed->positionals.size() < subcommand->min_positionals
                               ? "缺少参数"
                               : "多余的参数：" + parsed->positionals.back(),
                           name);
    }
    // Set last, just before the handler runs, so handlers can rely on it. For entries without the
    // option it stays false.
    ctx.json = parsed->has("json");
    return subcommand->handler(ctx, *parsed);
}

} // namespace kelvor::cli
