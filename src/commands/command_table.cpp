/*
 * Declares which commands exist, with the arguments and execution kind of each, and turns a
 * request's JSON into the arguments a handler may read. find_command looks a name up;
 * decode_arguments then walks the entry's ArgSpec list, checks each value and stores it through
 * ArgumentDecoding. check_number_texts runs the same decoding only for its errors. The table and
 * the argument lists live as long as the program, which matters because CommandArgs keeps views of
 * the command's name and list instead of copies.
 */
#include "commands/command_table.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "commands/handlers.hpp"
#include "core/text.hpp"

namespace kelvor::shell {

namespace {

// Each entry gives the JSON key, the type and whether the argument is required. Some lists serve
// several commands: a change to tool_args reaches install_tool, uninstall_tool, repair_tool_setup
// and show_config_folder alike, and their handlers must still read every key as declared.
constexpr std::array<ArgSpec, 1> token_args{{{"token", ArgType::string, true}}};
// Both keys may be left out, so {} is accepted and the handler has to read them with optional_u32;
// u64() would throw for an optional argument.
constexpr std::array<ArgSpec, 2> page_args{{{"page", ArgType::u32, false}, {"pageSize", ArgType::u32, false}}};
constexpr std::array<ArgSpec, 1> payload_args{{{"payload", ArgType::any, true}}};
// The payload has to be present but may be null; its content is not checked during decoding.
constexpr std::array<ArgSpec, 2> id_payload_args{{{"id", ArgType::u64, true}, {"payload", ArgType::any, true}}};
constexpr std::array<ArgSpec, 1> id_args{{{"id", ArgType::u64, true}}};
constexpr std::array<ArgSpec, 2> test_args{{{"toolId", ArgType::string, true}, {"apiKey", ArgType::string, true}}};
constexpr std::array<ArgSpec, 1> tool_args{{{"toolId", ArgType::string, true}}};
constexpr std::array<ArgSpec, 5> configure_args{{{"toolId", ArgType::string, true},
                                                 {"apiKey", ArgType::string, true},
                                                 {"model", ArgType::string, true},
                                                 {"elevate", ArgType::boolean, false},
                                                 {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 4> launch_args{{{"toolId", ArgType::string, true},
                                              {"workingDirectory", ArgType::string, false},
                                              {"resumePrevious", ArgType::boolean, false},
                                              {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 2> optional_tool_args{
    {{"toolId", ArgType::string, false}, {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 1> path_args{{{"path", ArgType::string, true}}};
constexpr std::array<ArgSpec, 2> skip_test_args{
    {{"skipTest", ArgType::boolean, false}, {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 3> configure_all_args{
    {{"apiKey", ArgType::string, true}, {"tools", ArgType::array, true}, {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 2> key_user_args{{{"id", ArgType::u64, true}, {"target", ArgType::string, false}}};
constexpr std::array<ArgSpec, 1> target_args{{{"target", ArgType::string, false}}};
// With no declared arguments the decoding loop does not run, yet arguments that are neither null
// nor an object are still refused.
constexpr std::span<const ArgSpec> no_args{};

using enum Execution;

// Each row is the command's name, how it is executed, its argument list and its handler. The array
// size is written out, so a further row does not compile until the size is raised with it.
const std::array<CommandSpec, 32> table{{
    {"restore_session", asynchronous, no_args, session::restore_session_command},
    {"login_with_token", asynchronous, token_args, session::login_with_token_command},
    {"start_browser_login", asynchronous, no_args, session::start_browser_login_command},
    {"cancel_browser_login", synchronous, no_args, session::cancel_browser_login_command},
    {"logout_local", synchronous, no_args, session::logout_local_command},
    {"get_overview", asynchronous, no_args, relay::get_overview_command},
    {"list_api_keys", asynchronous, page_args, relay::list_api_keys_command},
    {"create_api_key", asynchronous, payload_args, relay::create_api_key_command},
    {"update_api_key", asynchronous, id_payload_args, relay::update_api_key_command},
    {"delete_api_key", asynchronous, id_args, relay::delete_api_key_command},
    {"test_tool_connection", asynchronous, test_args, relay::test_tool_connection_command},
    {"get_tool_statuses", blocking, no_args, tools::get_tool_statuses_command},
    {"install_tool", blocking, tool_args, tools::install_tool_command},
    {"uninstall_tool", blocking, tool_args, tools::uninstall_tool_command},
    {"configure_tool", synchronous, configure_args, toolconfig::configure_tool_command},
    {"launch_tool", blocking, launch_args, tools::launch_tool_command},
    {"default_tool_directory", synchronous, no_args, tools::default_tool_directory_command},
    {"select_tool_directory", blocking, target_args, tools::select_tool_directory_command},
    {"list_backups", blocking, optional_tool_args, toolconfig::list_backups_command},
    {"preview_backup", blocking, path_args, toolconfig::preview_backup_command},
    {"restore_backup", blocking, path_args, toolconfig::restore_backup_command},
    {"network_proxy", asynchronous, no_args, relay::network_proxy_command},
    {"check_tool_setups", asynchronous, skip_test_args, toolconfig::check_tool_setups_command},
    {"configure_tools", asynchronous, configure_all_args, toolconfig::configure_tools_command},
    {"tools_using_key", asynchronous, key_user_args, toolconfig::tools_using_key_command},
    {"repair_tool_setup", blocking, tool_args, toolconfig::repair_tool_setup_command},
    {"read_tool_setups", blocking, no_args, toolconfig::read_tool_setups_command},
    {"show_config_folder", asynchronous, tool_args, toolconfig::show_config_folder_command},
    {"get_tool_catalogue", synchronous, no_args, tools::get_tool_catalogue_command},
    {"list_wsl_targets", asynchronous, no_args, tools::list_wsl_targets_command},
    {"list_wsl_distributions", asynchronous, no_args, tools::list_wsl_distributions_command},
    {"probe_wsl_target", asynchronous, target_args, tools::probe_wsl_target_command},
}};

// A whole, non-negative JSON number no larger than `max`, as an unsigned integer. Fractions, negative
// numbers and numbers beyond the range give nothing; 3.0 counts as the whole number 3. A number written
// with a fraction part is read as a double, which from 2^53 on no longer holds every whole number:
// 9007199254740993.0 would arrive as ...992, another id. Such decimals are refused rather than rounded.
std::optional<std::uint64_t> whole_number(const Json& value, std::uint64_t max) {
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values as
    // well. Read as int64, 18446744073709551615 would turn into -1 and be refused although it fits
    // a u64.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= max ? std::optional(n) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the cast: -1 would otherwise become 18446744073709551615 and
        // pass the u64 limit.
        return n >= 0 && static_cast<std::uint64_t>(n) <= max ? std::optional(static_cast<std::uint64_t>(n))
                                                              : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^53 itself is out: 9007199254740993.0 is read as that double too.
        constexpr double two_to_53 = 9007199254740992.0;
        // These tests also protect the cast below, since converting a double that the integer type
        // cannot hold is undefined. 2.5 fails the floor comparison, and NaN and infinity fail
        // isfinite.
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= two_to_53) {
            return std::nullopt;
        }
        const auto n = static_cast<std::uint64_t>(d);
        return n <= max ? std::optional(n) : std::nullopt;
    }
    return std::nullopt;
}

// The limits in these texts are the ones decode_arguments enforces for u32 and u64, so the two
// have to change together.
std::string expectation(ArgType type) {
    switch (type) {
    case ArgType::string:
        return "应为字符串";
    case ArgType::u32:
        return "应为不超过 4294967295 的非负整数";
    case ArgType::u64:
        return "应为不超过 18446744073709551615 的非负整数";
    case ArgType::boolean:
        return "应为布尔值";
    case ArgType::array:
        return "应为数组";
    case ArgType::any:
        break;
    }
    return "应为 JSON 值";
}

} // namespace

std::span<const CommandSpec> command_table() {
    return table;
}

// Compares names exactly, case included, and returns a pointer into the static table that stays
// valid for the whole run, or nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& command : table) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string unknown_command_message(std::string_view name) {
    // The name is the caller's own text, echoed back.
    return "未找到命令：" + text::clean_outside_text(name);
}

// The one place that fills a command's arguments in.
struct ArgumentDecoding {
    // CommandArgs names this struct as its friend, which is what opens the private constructor and
    // set. It has to stay outside the unnamed namespace above: there it would be a different type
    // without that access.
    static CommandArgs arguments_of(const CommandSpec& command) { return CommandArgs(command.name, command.args); }
    static void set(CommandArgs& args, std::string_view key, Json value) { args.set(key, std::move(value)); }
};

// Goes through the declared arguments, not the given ones, so undeclared keys are ignored and
// never reach the handler. The first argument that is missing or has the wrong type ends the
// decoding with an error, in declaration order, and no partial result is returned.
Result<CommandArgs> decode_arguments(const CommandSpec& command, const Json& args, const NumberTexts& number_texts) {
    const std::string name(command.name);
    // Null stands for no arguments: list_api_keys accepts it, while update_api_key goes on to fail
    // on its missing id.
    if (!args.is_null() && !args.is_object()) {
        return fail("命令 " + name + " 的参数必须是 JSON 对象");
    }
    CommandArgs decoded = ArgumentDecoding::arguments_of(command);
    for (const ArgSpec& spec : command.args) {
        const std::string key(spec.key);
        const auto found = args.is_object() ? args.find(key) : args.end();
        const bool absent = found == args.end();
        // This comes before the null check below because null is a value for this type; only a
        // missing key is an error.
        if (spec.type == ArgType::any) {
            if (absent) {
                return fail("命令 " + name + " 缺少参数 " + key);
            }
            ArgumentDecoding::set(decoded, key, *found);
            continue;
        }
        // A null counts as absent: "page": null is not stored, so optional_u32 returns nothing,
        // while a null for a required key is an error.
        if (absent || found->is_null()) {
            if (spec.required) {
                return fail("命令 " + name + " 缺少参数 " + key);
            }
            continue;
        }
        const Json& value = *found;
        bool ok = false;
        switch (spec.type) {
        case ArgType::string:
            ok = value.is_string();
            if (ok)
                ArgumentDecoding::set(decoded, key, value);
            break;
        case ArgType::boolean:
            ok = value.is_boolean();
            if (ok)
                ArgumentDecoding::set(decoded, key, value);
            break;
        case ArgType::array:
            ok = value.is_array();
            if (ok)
                ArgumentDecoding::set(decoded, key, value);
            break;
        case ArgType::u32:
        case ArgType::u64: {
            // The branches have different types, so max is a 64-bit value in both cases and the
            // u32 limit is simply widened.
            const auto max = spec.type == ArgType::u32 ? std::numeric_limits<std::uint32_t>::max()
                                                       : std::numeric_limits<std::uint64_t>::max();
            const auto text = number_texts.find(key);
            // The double alone cannot tell whether a fraction was lost in parsing:
            // 2.9999999999999999999 arrives as exactly 3.0 and would pass whole_number. When the
            // number's text is at hand, written_whole decides from that; without a text only the
            // double is judged.
            const bool fraction = value.is_number_float() && text != number_texts.end() && !written_whole(text->second);
            const auto n = fraction ? std::nullopt : whole_number(value, max);
            ok = n.has_value();
            // The converted number is stored, not the original value, so 3.0 reaches the handler
            // as the unsigned integer 3.
            if (ok)
                ArgumentDecoding::set(decoded, key, Json(*n));
            break;
        }
        // Handled before the switch; the case is listed so that the switch names every type.
        case ArgType::any:
            break;
        }
        if (!ok) {
            return fail("命令 " + name + " 的参数 " + key + " 无效：" + expectation(spec.type));
        }
    }
    return decoded;
}

// Decodes the arguments and drops the result, passing on whatever error comes up, a missing
// argument included. An unknown command, or a request with no number texts, gives success here, so
// success does not prove that the command exists or that its arguments are valid.
Status check_number_texts(std::string_view command, const Json& args, const NumberTexts& number_texts) {
    const CommandSpec* spec = find_command(command);
    if (spec == nullptr || number_texts.empty()) {
        return {};
    }
    if (auto decoded = decode_arguments(*spec, args, number_texts); !decoded) {
        return std::unexpected(decoded.error());
    }
    return {};
}

// Always a failure: it has the result type of a command but never carries a value.
Result<Json> not_available(std::string_view command) {
    return fail("命令 " + std::string(command) + " 尚未提供，敬请期待后续版本");
}

} // namespace kelvor::shell
