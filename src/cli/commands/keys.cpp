/*
 * Handles the account's API keys: listing, creating, enabling, disabling and deleting them, and
 * listing the groups they belong to. Each handler checks its options, sends a command through
 * ctx.run and prints the answer as text or JSON. find_key_record is the base of the lookups by id,
 * serving key_from_account and the name shown before a deletion. Group names come from
 * get_overview, which the listings and the name lookup of keys create read. Key strings are masked
 * in output except right after creation, when the full key is printed.
 */
#include <algorithm>
#include <cmath>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "core/text.hpp"
#include "relay/api_keys.hpp"
#include "relay/figures.hpp"

// The account's API keys and groups, and the key lookups that test and configure share.
namespace kelvor::cli::commands {

namespace {

// The account's key record with this id, from the whole key list read through the command table
// within the bounds every such listing keeps; nothing when the account has no such key.
Result<std::optional<Json>> find_key_record(Context& ctx, const std::string& id) {
    auto records = relay::all_api_keys([&ctx](std::uint32_t page, std::uint32_t page_size) {
        return ctx.run("list_api_keys", Json{{"page", page}, {"pageSize", page_size}});
    });
    if (!records) {
        return std::unexpected(records.error());
    }
    for (const Json& record : *records) {
        // A record without an id gives an empty optional here, which equals no string, so such a
        // record is passed over.
        if (record.is_object() && relay::key_id_of(record, relay::key_record_id_names) == id) {
            return std::optional<Json>(record);
        }
    }
    // An empty optional inside a successful result: the listing worked but holds no such key.
    // Callers must test both layers, first the result and then the optional, before they read the
    // record.
    return std::optional<Json>();
}

} // namespace

Result<std::string> key_from_account(Context& ctx, const std::string& id) {
    auto found = find_key_record(ctx, id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return fail("未找到密钥 " + id);
    }
    const Json& record = **found;
    // Checked before the key string is read, so that a disabled key is answered with the command
    // that enables it.
    if (format::key_inactive(record)) {
        return fail("密钥 " + id + " 已停用，请先运行 kelvor keys enable " + id);
    }
    std::string key = relay::key_string(record);
    if (key.empty()) {
        return fail("密钥 " + id + " 没有可用的密钥字符串");
    }
    return key;
}

bool one_key_source(const ParsedOptions& options) {
    // Comparing the two answers with != works as an exclusive or: giving both options is as false
    // as giving neither.
    return options.has("key-stdin") != options.has("key-id");
}

// Does not check the choice itself: --key-id wins when both options are given, and without it
// standard input is read even if --key-stdin is absent. one_key_source is the test that rules out
// both cases.
Result<std::string> chosen_key(Context& ctx, const ParsedOptions& options) {
    if (const auto id = options.value("key-id")) {
        return key_from_account(ctx, *id);
    }
    return read_secret(ctx, "请输入 API Key：");
}

namespace {

int keys_list(Context& ctx, const ParsedOptions& options) {
    Json args = Json::object();
    // Pairs the option's spelling with its name in the command's arguments. An option not given is
    // left out of the arguments, and a bad number ends the run before anything is sent.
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
    const auto keys = relay::extract_key_list(*answer);
    // The key records carry a group id without its name; the names come with the account overview,
    // as in the interface. Without them the ids are shown, and the listing still succeeds.
    format::GroupNames groups;
    // The second call is made only when some key's group label starts with "分组 ", so a page
    // without such a label costs one call. If that call fails, the name table stays empty and the
    // labels remain as they were.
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
        const auto usage = relay::key_usage(*key);
        rows.push_back({relay::key_id_of(*key, relay::key_record_id_names).value_or("-"), format::key_name(*key),
                        relay::mask_key(relay::key_string(*key)), format::key_group(*key, groups),
                        format::key_quota(*key), usage ? format::usd(*usage) : std::string(format::no_data),
                        format::key_status(*key)});
    }
    // Tests the rows and not the keys, because entries that are not objects were skipped above.
    // With redirected output the notice goes to the error stream, leaving the output empty.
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
    std::vector<std::pair<std::string, std::string>> groups(names.begin(), names.end());
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) {
        // Shorter ids come first and equal lengths compare as text. So "9" stands before "10",
        // which a plain text comparison would reverse, and no id has to be parsed.
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    return groups;
}

// An id as the relay writes it: digits as a number.
Json group_id_json(const std::string& id) {
    const auto numeric = relay::numeric_key_id(id);
    // Both tests must hold for a number: an id with any character other than a digit stays a
    // string, and so do digits that numeric_key_id does not accept.
    return numeric && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }) ? Json(*numeric) : Json(id);
}

// The id of the account's group with this name (letters compared without regard to ASCII case).
Result<Json> group_named(Context& ctx, const std::string& name) {
    // Fetches the overview anew and walks the groups in id order, so when two groups share a name
    // the one sorted first is taken: of ids 10 and 2, that is 2.
    auto overview = ctx.run("get_overview", Json::object());
    if (!overview) {
        return std::unexpected(overview.error());
    }
    const auto groups = sorted_groups(format::group_names(*overview));
    const std::string wanted = text::ascii_lower(text::trim(name));
    std::string known;
    for (const auto& [id, group] : groups) {
        if (text::ascii_lower(group) == wanted) {
            return group_id_json(id);
        }
        // Gathers the names passed so far. The list is complete only when the loop ends without a
        // match, which is the one case that uses it.
        known += (known.empty() ? "" : "、") + group;
    }
    return fail("未找到分组“" + format::printable(name) + "”" +
                (known.empty() ? std::string("，该账户没有分组") : "；可用分组：" + known + "（kelvor groups）"));
}

int groups_list(Context& ctx, const ParsedOptions&) {
    auto overview = ctx.run("get_overview", Json::object());
    if (!overview) {
        return failure(ctx, overview.error().message);
    }
    const auto groups = sorted_groups(format::group_names(*overview));
    // JSON is handled before the empty check, so an account without groups yields an empty array
    // instead of a notice.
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

// Checks every option before create_api_key is sent, so a bad value never leaves a key behind.
// Naming a group may already cost a get_overview call before the quota is looked at.
int keys_create(Context& ctx, const ParsedOptions& options) {
    const auto name = options.value("name");
    // The order matters: the name must exist before it is read, and be valid UTF-8 before it is
    // trimmed and counted.
    if (!name || text::invalid_utf8_position(*name) || text::trim(*name).empty()) {
        return usage_error(ctx, "请用 --name 给出密钥名称", "keys create");
    }
    // Counts characters, not bytes: 80 Chinese characters of three bytes each pass at 240 bytes.
    // The count covers the name as given, with any surrounding white space, and that is also what
    // is sent.
    if (text::scalar_count(*name) > 80) {
        return usage_error(ctx, "密钥名称最多 80 个字符", "keys create");
    }
    Json payload{{"name", *name}};
    if (const auto group = options.value("group")) {
        // Must come before the digit test below, since all_of is true for an empty string.
        if (group->empty()) {
            return usage_error(ctx, "--group 不能为空", "keys create");
        }
        // Group ids made of digits go to the relay as numbers, as the app sends them; anything else
        // names a group of the account.
        const auto numeric = relay::numeric_key_id(*group);
        const bool digits = std::ranges::all_of(*group, [](char c) { return c >= '0' && c <= '9'; });
        // Digits are taken as an id without asking the account, so a group named "12" cannot be
        // chosen by that name: "12" means id 12. Digits that numeric_key_id rejects are looked up
        // as a name.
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
        // The option is text, so it is wrapped as a JSON string for figure_number; no number in it
        // means a usage error.
        const auto amount = relay::figure_number(Json(*quota));
        if (!amount) {
            return usage_error(ctx, "额度必须是数字（美元）", "keys create");
        }
        // No quota, or one of zero or less, means no limit.
        if (*amount > 0) {
            payload["quota"] = *amount;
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
    const std::string key = relay::key_string(*created);
    // The key has been made even if the answer carries no key string, so this still counts as
    // success.
    if (key.empty()) {
        ctx.io.out << "API 密钥已创建\n";
        return exit_ok;
    }
    // Only the key goes to the output stream and the words around it to the error stream, so
    // redirecting the output to a file captures the key alone.
    ctx.io.err << "密钥已创建\n";
    ctx.io.out << format::printable(key) << '\n';
    ctx.io.err << "请立即复制。之后列表只显示掩码，完整密钥不会再次出现。\n";
    return exit_ok;
}

// The id after "keys enable", "keys disable" or "keys delete".
const std::string& key_id_text(const ParsedOptions& options) {
    // Positions 0 and 1 hold "keys" and the action. The table entries of the three commands demand
    // three positionals; with fewer, at() would throw. The reference points into options and lives
    // no longer than it does.
    return options.positionals.at(2);
}

std::optional<std::uint64_t> key_id_argument(const ParsedOptions& options) {
    return relay::numeric_key_id(key_id_text(options));
}

// Does the work of enable and disable, which differ only in `active`. The payload carries nothing
// but the status, "active" or "inactive".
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
        // Names the state that was asked for; it is not read back from the answer.
        ctx.io.out << "密钥 " << *id << "：" << (active ? "使用中" : "已停用") << '\n';
    }
    return exit_ok;
}

// This wrapper and the next fix the flag, since a table handler takes only the context and the
// options.
int keys_enable(Context& ctx, const ParsedOptions& options) {
    return keys_set_status(ctx, options, true);
}
int keys_disable(Context& ctx, const ParsedOptions& options) {
    return keys_set_status(ctx, options, false);
}

// The name of the account's key `id`, for a question about it; "未找到密钥 {id}" when there is none.
Result<std::string> key_name_of(Context& ctx, const std::string& id) {
    // Reads the key list through find_key_record, so a failed listing and an unknown id both come
    // back as errors and the caller has one case to handle.
    auto found = find_key_record(ctx, id);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return fail("未找到密钥 " + id);
    }
    return format::key_name(**found);
}

// The delete command is sent only after --yes or a confirmed prompt. With --yes the key is not
// looked up first, so an unknown id is left for delete_api_key to answer.
int keys_delete(Context& ctx, const ParsedOptions& options) {
    const auto id = key_id_argument(options);
    if (!id) {
        return usage_error(ctx, "密钥 ID 必须是非负整数：" + format::printable(key_id_text(options)), "keys delete");
    }
    if (!options.has("yes")) {
        // Deleting cannot be undone: a person confirms at the prompt, a script says so with --yes.
        if (!ctx.io.input_is_terminal) {
            // Returns before reading anything, so piped input is never taken for an answer.
            return usage_error(ctx, "删除密钥需要确认：非交互运行时请加 --yes", "keys delete");
        }
        // The parsed number is turned back into text because find_key_record compares ids as
        // strings. A key that is not found ends the run before the question is asked.
        auto named = key_name_of(ctx, std::to_string(*id));
        if (!named) {
            return failure(ctx, named.error().message);
        }
        // The question goes to the error stream, which keeps it out of redirected output, and is
        // flushed so that it shows before the read.
        ctx.io.err << "确定删除密钥“" << format::printable(*named) << "”（ID " << *id << "）？该操作不可撤销。[y/N] "
                   << std::flush;
        std::string answer;
        // At end of input the answer stays empty and so counts as a refusal.
        std::getline(ctx.io.in, answer);
        const std::string choice = text::ascii_lower(text::trim(answer));
        // Anything but "y" or "yes" cancels with the failure status; " YES " is accepted, as white
        // space and case are dropped first.
        if (choice != "y" && choice != "yes") {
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

} // namespace

// The positional limits count the command words themselves. "keys list" allows one or two because
// a bare "keys" also lists, "keys create" needs exactly its two words, and the commands that take
// an id need three. key_id_text depends on that three, so changing a limit means checking the
// handler as well.
std::vector<Subcommand> key_subcommands() {
    return {
        {.name = "keys list",
         .synopsis = "kelvor keys [list] [--page <页码>] [--page-size <每页数量>]",
         .summary = "列出 API 密钥",
         .help = "列出账户的 API 密钥。密钥只显示掩码（--json 输出同样如此）。\n",
         .option_help = {{"--page <页码>", "第几页，默认 1"}, {"--page-size <数量>", "每页数量，默认 50，最多 100"}},
         .options = {{.name = "page", .takes_value = true}, {.name = "page-size", .takes_value = true}},
         .min_positionals = 1,
         .max_positionals = 2,
         .handler = keys_list},
        {.name = "keys create",
         .synopsis = "kelvor keys create --name <名称> [--group <分组>] [--quota <美元>]",
         .summary = "创建 API 密钥",
         .help = "创建 API 密钥。完整密钥只在创建时输出这一次（标准输出），请立即保存。\n",
         .option_help = {{"--name <名称>", "密钥名称，最多 80 个字符"},
                         {"--group <分组>", "所属分组的 ID 或名称（见 kelvor groups）；不填写时使用服务端默认分组"},
                         {"--quota <美元>", "额度上限；不填写或不大于 0 表示不限额"}},
         .options = {{.name = "name", .takes_value = true},
                     {.name = "group", .takes_value = true},
                     {.name = "quota", .takes_value = true}},
         .min_positionals = 2,
         .max_positionals = 2,
         .handler = keys_create},
        {.name = "keys enable",
         .synopsis = "kelvor keys enable <ID>",
         .summary = "启用密钥",
         .help = "启用密钥（状态改为“使用中”）。\n",
         .min_positionals = 3,
         .max_positionals = 3,
         .handler = keys_enable},
        {.name = "keys disable",
         .synopsis = "kelvor keys disable <ID>",
         .summary = "停用密钥",
         .help = "停用密钥（状态改为“已停用”）。\n",
         .min_positionals = 3,
         .max_positionals = 3,
         .handler = keys_disable},
        {.name = "keys delete",
         .synopsis = "kelvor keys delete <ID> [--yes]",
         .summary = "删除密钥",
         .help = "删除密钥，该操作不可撤销。在终端中会先询问；脚本中需加 --yes。\n",
         .option_help = {{"--yes", "不再询问，直接删除"}},
         .options = {{"yes"}},
         .min_positionals = 3,
         .max_positionals = 3,
         .handler = keys_delete},
        {.name = "groups",
         .synopsis = "kelvor groups",
         .summary = "列出账户的分组",
         .help = "列出账户的分组：ID 与名称。创建密钥时 --group 可用其中的 ID 或名称。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = groups_list},
    };
}

} // namespace kelvor::cli::commands
